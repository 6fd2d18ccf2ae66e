#include "app/error_text.h"

#include <QStringList>

#include <optional>

#include "store/reason.h"

namespace tessaly::app {

// A warning where the device does not hold the image as asked, so nothing was read or written;
// whatever else ends an operation is a failure, the store's own refusals included.
MessageIcon IconFor(ErrorKind kind) {
    const std::optional<store::Reason> reason = store::ReasonOf(kind);
    if (reason == store::Reason::Incomplete || reason == store::Reason::NoImage) {
        return MessageIcon::Warning;
    }
    return MessageIcon::Critical;
}

MessageIcon IconFor(const std::vector<Error>& errors) {
    // A failure among warnings makes the box a failure's.
    MessageIcon icon = MessageIcon::Information;
    for (const Error& error : errors) {
        icon = IconFor(error.kind);
        if (icon == MessageIcon::Critical) {
            break;
        }
    }
    return icon;
}

QString ErrorText(const Error& error) {
    return QString::fromStdString(error.Message());
}

QString ErrorLines(const std::vector<Error>& errors) {
    QStringList lines;
    for (const Error& error : errors) {
        lines << ErrorText(error);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace tessaly::app
