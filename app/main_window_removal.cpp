// A device pulled out during an operation: the one message that says so, and the repair offered
// once it is back.
#include "app/main_window.h"

#include "app/listing_action.h"

#include <QTreeWidget>

#include <optional>
#include <vector>

#include "app/removal_text.h"
#include "platform/paths.h"
#include "store/check.h"
#include "store/store.h"

namespace {

tessaly::platform::DeviceMark MarkOf(const QString& root) {
    return tessaly::platform::MarkDevice(tessaly::platform::PathFromUtf8(root.toStdString()));
}

}  // namespace

// Root and mark are kept as a pair. The old mark is dropped first, so with no drive chosen no mark
// remains and DeviceRemoved answers false.
void MainWindow::MarkChosenDevice() {
    markedRoot_ = DeviceRoot();
    deviceMark_.reset();
    if (!markedRoot_.isEmpty()) {
        deviceMark_ = MarkOf(markedRoot_);
    }
}

// The mark counts only while the drive it was taken from is still the chosen one, so choosing
// another drive does not pass for a removal. The test for a mark has to stay first, as the last
// operand dereferences it.
bool MainWindow::DeviceRemoved() const {
    return deviceMark_ && markedRoot_ == DeviceRoot() && !markedRoot_.isEmpty() &&
           tessaly::platform::DeviceGone(*deviceMark_);
}

void MainWindow::ForgetRemovedDevice(bool mayNeedRepair) {
    // Copied because markedRoot_ is cleared below, while the awaited device and the notice still
    // need the root.
    const QString root = markedRoot_;
    if (running_ != nullptr) {
        running_->HideProgress();
        running_->ControlsBack();
    }
    // The drive list as the system has it now; the device's drive, if still listed, is not
    // chosen, and the tree no longer shows a store that is not there.
    awaited_ = AwaitedDevice{root, MarkOf(root).volume, false};
    // Without a mark DeviceRemoved answers false until a device is marked again, so one removal is
    // not reported twice.
    deviceMark_.reset();
    markedRoot_.clear();
    libraryTree->clear();
    FillDriveList(volumes_.FixedDriveRoots());
    SetNotice(mayNeedRepair ? QStringLiteral("The device was removed; plug it in again to repair "
                                             "what was cut short")
                            : QStringLiteral("The device was removed"),
              QStringLiteral("Removed from %1").arg(root));
}

void MainWindow::ReportRemoval(const QString& operation, const QStringList& known,
                               bool mayNeedRepair) {
    // Read before ForgetRemovedDevice, which empties markedRoot_; the message below still names
    // the drive.
    const QString root = markedRoot_;
    ForgetRemovedDevice(mayNeedRepair);
    QStringList detail = known;
    if (mayNeedRepair) {
        detail << QStringLiteral(
                      "Once it is plugged in again, the window names in the status bar what %1 "
                      "left unfinished and offers to repair it.")
                      .arg(operation);
    }
    Fail(QStringLiteral("The device was removed from %1 before %2 ended.").arg(root, operation),
         detail.join(QStringLiteral("\n\n")));
    FocusAfter(driveBox);
}

// Compares one drive list with the awaited device, and returns true only when that device is back
// and has been chosen again. If "E:/" is missing from one list and is in a later one with a volume
// behind it, the later call takes it as back, even when the volume is the same as before.
bool MainWindow::FollowRemovedDevice(const QStringList& roots) {
    if (!awaited_) {
        return false;
    }
    const QString root = awaited_->root;
    if (!roots.contains(root)) {
        awaited_->seenAbsent = true;
        return false;
    }
    // Back: its root reaches a volume again, one other than the root reached once the device had
    // gone, or the drive had left the list in between (a new mount of the same volume).
    const tessaly::platform::DeviceMark now = MarkOf(root);
    // A root that stayed listed throughout needs a volume different from goneVolume; when
    // goneVolume is empty, whatever volume is reached now differs from it.
    const bool back = now.volume && (awaited_->seenAbsent || now.volume != awaited_->goneVolume);
    if (!back) {
        return false;
    }
    // The wait ends here even if another drive is chosen below, so this return of the device is
    // not taken up again by a later call.
    awaited_.reset();
    if (!DeviceRoot().isEmpty() && DeviceRoot() != root) {
        // Another drive was chosen meanwhile: it stays chosen.
        return false;
    }
    std::vector<std::string> list;
    for (const QString& r : roots) {
        list.push_back(r.toStdString());
    }
    libraryTree->clear();
    FillDriveList(list);
    driveBox->setCurrentIndex(driveBox->findText(root));
    // Has to follow the choice in driveBox and come before the listing, so that a removal from
    // here on is measured against the returned device.
    MarkChosenDevice();
    listing_->CheckAndList();
    // Asked again after the listing, since the repair may only be offered for the drive that is
    // still chosen.
    if (DeviceRoot() == root) {
        OfferRepair(root);
    }
    return true;
}

void MainWindow::OfferRepair(const QString& root) {
    const tessaly::store::Store store = StoreOf(root);
    const std::vector<tessaly::store::Finding> leftovers = store.Leftovers();
    if (leftovers.empty()) {
        SetNotice(QStringLiteral("The device is back at %1; nothing was left to repair").arg(root));
        return;
    }
    ShowLeftovers(leftovers, QStringLiteral("To repair: "));
    QStringList lines;
    for (const tessaly::store::Finding& finding : leftovers) {
        lines << QStringLiteral("\u2022 ") + QString::fromStdString(finding.file) +
                     QStringLiteral(": ") + tessaly::app::RepairText(finding);
    }
    const bool yes = messages_.AskYesNo(
        this, QStringLiteral("The device is back at %1. The operation cut short by its removal "
                             "left:\n\n%2\n\nRepair the store now?")
                  .arg(root, lines.join(QLatin1Char('\n'))));
    if (!yes) {
        return;
    }
    // Begun only after the answer, so declining leaves nothing to undo. An empty result means no
    // operation could begin, and the store is left untouched.
    const auto operation = BeginOperation();
    if (!operation) {
        return;
    }
    operation->LockControls();
    // Both are filled inside the worker's function, which captures them by reference. They are
    // read after Run, so this relies on Run returning only once that function has ended.
    std::optional<std::vector<tessaly::store::Repair>> repairs;
    std::optional<tessaly::store::StoreReading> relisted;
    worker_.Run(
        [&] {
            repairs = store.Fix();
            // Read after Fix, so the tree shows the store as the repair left it.
            relisted = store.ListWithLeftovers();
        },
        tessaly::app::Worker::Input::Held);
    // Checked before either result is used. ReportRemoval gives the controls back through running_
    // and sets awaited_ again, so the next return of the device leads here once more.
    if (DeviceRemoved()) {
        ReportRemoval(QStringLiteral("the repair"),
                      {QStringLiteral("The repair can run again once the device is back.")});
        return;
    }
    operation->ControlsBack();
    listing_->Show(*relisted);
    FocusAfter(libraryTree);
    QStringList done;
    QStringList failed;
    for (const tessaly::store::Repair& repair : *repairs) {
        (repair.done ? done : failed) << QString::fromStdString(repair.file) +
                                             QStringLiteral(": ") +
                                             QString::fromStdString(repair.text);
    }
    // A single failure changes the message: with two repairs done and one failed, the main text
    // names the failed one and the detail lists the two.
    if (failed.isEmpty()) {
        Tell(QStringLiteral("The store was repaired."), done.join(QLatin1Char('\n')));
        return;
    }
    Fail(QStringLiteral("Not everything could be repaired:\n") + failed.join(QLatin1Char('\n')),
         done.isEmpty() ? QString() : QStringLiteral("Repaired:\n") + done.join(QLatin1Char('\n')));
}
