// The ejection of the chosen device: unmounted and powered off on the worker, then gone from the
// drive list.
#include "app/eject_action.h"

#include <QToolButton>
#include <QTreeWidget>

#include <filesystem>
#include <optional>

#include "app/main_window.h"
#include "platform/paths.h"

namespace tessaly::app {

EjectAction::EjectAction(MainWindow& window) : window_(window) {}

void EjectAction::Eject(DeviceOperation& operation, const QString& root) {
    operation.LockControls();
    window_.ejectButton_->setEnabled(false);
    // Unmounting writes what the device still holds: seconds on a slow stick.
    std::optional<tessaly::platform::EjectResult> ejected;
    const std::filesystem::path path = tessaly::platform::PathFromUtf8(root.toStdString());
    window_.worker_.Run([&] { ejected = window_.volumes_.Eject(path); },
                        tessaly::app::Worker::Input::Held);
    operation.ControlsBack();
    const tessaly::platform::EjectResult& result = *ejected;
    if (result.Safe()) {
        // The device is gone for this window now, whether or not the system has said so yet
        // (under Wine it never does): its drive leaves the list, its tree and figures clear.
        if (!window_.ejected_.contains(root)) {
            window_.ejected_ << root;
        }
        window_.deviceMark_.reset();
        if (window_.awaited_ && window_.awaited_->root == root) {
            window_.awaited_.reset();
        }
        window_.libraryTree->clear();
        window_.FillDriveList(window_.OfferedDriveRoots());
        window_.DrivesChanged();
        window_.Tell(QStringLiteral("Safe to unplug"), QString::fromStdString(result.message));
    } else if (result.outcome == tessaly::platform::EjectOutcome::Busy ||
               result.outcome == tessaly::platform::EjectOutcome::NoService) {
        window_.Refuse(QStringLiteral("The device was not ejected"),
                       QString::fromStdString(result.message));
    } else {
        window_.Fail(QStringLiteral("The device was not ejected"),
                     QString::fromStdString(result.message));
    }
    window_.UpdateEjectButton();
    window_.FocusAfter(window_.ejectButton_);
}

}  // namespace tessaly::app
