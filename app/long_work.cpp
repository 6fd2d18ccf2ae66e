/*
 * Holds sleep off while a long operation runs and, when it ends, clears the taskbar progress and
 * may tell the person. The sleep block doubles as the mark that the work is still on: End() drops
 * it first, so the destructor's call after an explicit End() does nothing. ShowNotice() tries the
 * desktop's notification service and falls back to a tray balloon.
 */
#include "app/long_work.h"

#include <QApplication>
#include <QDebug>
#include <QSystemTrayIcon>
#include <QWidget>

namespace tessaly::app {

LongWork::LongWork(QWidget& window, const QString& what, std::chrono::milliseconds noticeAfter)
    : window_(window), what_(what), noticeAfter_(noticeAfter) {
    took_.start();
    awake_ = std::make_unique<platform::SleepBlock>(what.toStdString());
    static bool logged = false;
    // The exchange runs only when the block is not held, so the one log line per process is not
    // used up by a run that succeeded.
    if (!awake_->Held() && !std::exchange(logged, true)) {
        const QString line = QStringLiteral("sleep is not held off during long work: ") +
                             QString::fromStdString(awake_->Failure());
        qInfo().noquote() << line;
        platform::LogLine("tessaly: " + line.toStdString());
    }
}

LongWork::~LongWork() {
    End();
}

void LongWork::End(const QString& result) {
    if (!awake_) {
        return;
    }
    awake_.reset();
    platform::ShowTaskbarProgress(TaskbarWindow(window_), 0, 0);
    // With noticeAfter_ at 10,000 ms, work of 9,999 ms ends without a notice.
    if (took_.elapsed() < noticeAfter_.count() || window_.isActiveWindow()) {
        return;
    }
    ShowNotice(QStringLiteral("Tessaly"),
               result.isEmpty() ? what_ + QStringLiteral(" has ended.") : result);
    QApplication::alert(&window_);
}

std::uintptr_t TaskbarWindow(const QWidget& window) {
    // internalWinId() does not force a native window into being as winId() does; before there is
    // one it gives 0.
    return QGuiApplication::platformName() == QLatin1String("windows") ? window.internalWinId() : 0;
}

void ShowNotice(const QString& title, const QString& body) {
    if (platform::ShowDesktopNotice(title.toStdString(), body.toStdString())) {
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable() || !QSystemTrayIcon::supportsMessages()) {
        return;
    }
    // One icon for the program's life: the balloon belongs to it.
    static QSystemTrayIcon* tray = [] {
        auto* icon = new QSystemTrayIcon(QApplication::windowIcon(), qApp);
        icon->show();
        return icon;
    }();
    tray->showMessage(title, body, QSystemTrayIcon::Information);
}

}  // namespace tessaly::app
