#pragma once

#include <QString>
#include <QStringList>

#include <vector>

#include "platform/result.h"

namespace tessaly::app {

// One line per error, each naming its file and the reason, for a message box.
inline QString ErrorLines(const std::vector<Error>& errors) {
    QStringList lines;
    for (const Error& error : errors) {
        lines << QString::fromStdString(error.Message());
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tessaly::app
