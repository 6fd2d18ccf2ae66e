// The drive list follows volumes that are mounted or unmounted while the window is open.
#include "app/main_window.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMetaObject>
#include <QTimer>

namespace {

// Mounting a device is often several changes of the mount table in a row; the list follows once
// this long after the first of them, taking them all at once. The same wait spaces the retries
// while the list must not change.
constexpr int kFollowDelayMs = 250;

}  // namespace

void MainWindow::WatchDrives() {
    drivesFollow_ = new QTimer(this);
    drivesFollow_->setSingleShot(true);
    drivesFollow_->setInterval(kFollowDelayMs);
    connect(drivesFollow_, &QTimer::timeout, this, &MainWindow::FollowDrives);
    // The watcher reports on its own thread; the window hears it on its own. Reports still queued
    // when the window goes are dropped with it.
    driveWatcher_ = volumes_.WatchDrives([this] {
        QMetaObject::invokeMethod(this, &MainWindow::DrivesChanged, Qt::QueuedConnection);
    });
}

void MainWindow::DrivesChanged() {
    // A follow already due is not put off again: on a machine whose mount table never rests
    // (automounters, containers, other programs' test volumes) a wait restarted by every change
    // never ended, and the list never followed.
    if (!drivesFollow_->isActive()) {
        drivesFollow_->start();
    }
}

void MainWindow::FollowDrives() {
    // Not under a running operation, which works on the chosen drive, nor under an open dialog or
    // an open drop-down, whose caller or user still counts on what the window shows.
    if (operations_.Running() || QApplication::activeModalWidget() != nullptr ||
        driveBox->view()->isVisible()) {
        drivesFollow_->start();
        return;
    }
    const std::vector<std::string> roots = OfferedDriveRoots();
    QStringList now;
    for (const std::string& root : roots) {
        now << QString::fromStdString(root);
    }
    const QString chosen = DeviceRoot();
    if (!chosen.isEmpty() && now.contains(chosen) && DeviceRemoved()) {
        // The chosen device went while the window was idle, and its drive is still listed (or is
        // listed again, with another volume): the tree no longer shows what the drive holds.
        // Another volume at its root is the device back already.
        awaited_ = AwaitedDevice{chosen, deviceMark_->volume, false};
        deviceMark_.reset();
        libraryTree->clear();
        FillDriveList(roots);
        SetNotice(QStringLiteral("The device was removed"),
                  QStringLiteral("Removed from %1").arg(chosen));
    }
    // A removed device that is back is chosen again, and its repair offered.
    if (FollowRemovedDevice(now)) {
        return;
    }
    QStringList shown;
    for (int i = 0; i < driveBox->count(); ++i) {
        shown << driveBox->itemText(i);
    }
    if (now == shown) {
        return;
    }
    if (DeviceRoot().isEmpty() || !now.contains(chosen)) {
        // As Refresh: the library tree empties and nothing is chosen.
        libraryTree->clear();
        FillDriveList(roots);
        return;
    }
    // The chosen drive is still there: it stays chosen and its tree stays as listed. Setting the
    // index is the program's own doing, so no listing starts.
    FillDriveList(roots);
    driveBox->setCurrentIndex(driveBox->findText(chosen));
}
