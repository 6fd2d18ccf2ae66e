#pragma once

#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/desktop.h"

class QWidget;

namespace tessaly::app {

// Work a person may walk away from (a transfer, a copy-back, a sort, a deletion, a checksum): sleep
// is held off while it runs, and when it ends after a while with the window in the background, the
// desktop says so and the window asks for attention. It ends when End() is called or, on any
// other way out, when it goes.
class LongWork {
  public:
    // what: the work in a person's words, "The transfer to the device".
    LongWork(QWidget& window, const QString& what, std::chrono::milliseconds noticeAfter);
    ~LongWork();
    LongWork(const LongWork&) = delete;
    LongWork& operator=(const LongWork&) = delete;

    // The work is over; result is what the notice says (what + " has ended" when empty).
    void End(const QString& result = {});

  private:
    QWidget& window_;
    QString what_;
    std::chrono::milliseconds noticeAfter_;
    QElapsedTimer took_;
    std::unique_ptr<platform::SleepBlock> awake_;
};

// The window's handle for its taskbar button: 0 unless the window is one of the system's own
// (Qt's "windows" platform); the offscreen platform's ids are no window handles.
std::uintptr_t TaskbarWindow(const QWidget& window);

// A desktop notification, or the tray icon's balloon where the desktop has no notification
// service (Windows).
void ShowNotice(const QString& title, const QString& body);

}  // namespace tessaly::app
