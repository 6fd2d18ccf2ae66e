#include "app/device_operation.h"

#include "app/long_work.h"

namespace tessaly::app {

std::unique_ptr<DeviceOperation> DeviceOperation::Begin(OperationGuard& guard,
                                                        OperationWindow& window) {
    auto running = guard.TryBegin();
    if (!running) {
        return nullptr;
    }
    return std::unique_ptr<DeviceOperation>(new DeviceOperation(std::move(*running), window));
}

DeviceOperation::DeviceOperation(OperationGuard::Scope running, OperationWindow& window)
    : running_(std::move(running)), window_(window) {
    window_.Track(this);
}

// The controls come back while the operation still counts as running, as they do on every other
// way out; then the guard goes, and the window hears that nothing runs.
DeviceOperation::~DeviceOperation() {
    EndWork();
    HideProgress();
    ControlsBack();
    running_.reset();
    window_.Track(nullptr);
}

void DeviceOperation::LockControls() {
    window_.EngageBusyLock();
    locked_ = true;
}

void DeviceOperation::ShowProgress(const QString& heading, QWidget* afterCancel) {
    afterCancel_ = afterCancel;
    // Before the busy lock takes the focus away: the panel gives it to Cancel.
    window_.ShowProgressPanel(heading);
    panelShown_ = true;
    LockControls();
}

void DeviceOperation::HoldAwake(const QString& what) {
    awake_ = window_.BeginLongWork(what);
}

void DeviceOperation::EndWork(const QString& result) {
    if (awake_) {
        awake_->End(result);
        awake_.reset();
    }
}

void DeviceOperation::ControlsBack(QWidget* focus) {
    if (locked_) {
        window_.ReleaseBusyLock();
        locked_ = false;
    }
    if (focus != nullptr) {
        window_.FocusAfter(focus);
    }
}

void DeviceOperation::HideProgress() {
    if (panelShown_) {
        window_.HideProgressPanel();
        panelShown_ = false;
    }
}

void DeviceOperation::Finish(QWidget* focus) {
    EndWork();
    HideProgress();
    ControlsBack(focus);
}

void DeviceOperation::Cancel() {
    HideProgress();
    ControlsBack(afterCancel_);
}

}  // namespace tessaly::app
