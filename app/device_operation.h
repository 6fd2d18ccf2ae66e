#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/operation_guard.h"

class QWidget;

namespace tessaly::app {

class DeviceOperation;
class LongWork;

// What an operation holds of the window while it runs; MainWindow is one. Only DeviceOperation
// engages and releases these.
class OperationWindow {
  public:
    // The busy lock over the controls that start or change something. No count: one release
    // undoes any number of engagements.
    virtual void EngageBusyLock() = 0;
    virtual void ReleaseBusyLock() = 0;
    // The progress panel with its heading, and Cancel holding the focus.
    virtual void ShowProgressPanel(const QString& heading) = 0;
    virtual void HideProgressPanel() = 0;
    // The focus to the control, when it is enabled.
    virtual void FocusAfter(QWidget* control) = 0;
    // Sleep held off for work a person may walk away from, and the notice when it ends unseen.
    virtual std::unique_ptr<LongWork> BeginLongWork(const QString& what) = 0;
    // The operation that runs now, or nothing once it has ended and no longer counts as running:
    // Cancel and a pulled device reach it through this, and controls that depend on no
    // operation running follow it.
    virtual void Track(DeviceOperation* running) = 0;

  protected:
    ~OperationWindow() = default;
};

// One operation on the device (a transfer, a copy-back, a sort, a deletion, a checksum, an
// ejection, a repair, a listing), from the click to its last word. It holds the operation guard
// for its whole life, so that no other operation starts meanwhile, and whatever else it took
// (the busy lock, the progress panel, sleep held off) until it gives it back or, on any other way
// out, until it goes. Giving back early is for the operation's last word: a message box that
// shows over controls already given back, or over the panel still showing.
class DeviceOperation {
  public:
    // Nothing while another operation runs.
    static std::unique_ptr<DeviceOperation> Begin(OperationGuard& guard, OperationWindow& window);
    ~DeviceOperation();
    DeviceOperation(const DeviceOperation&) = delete;
    DeviceOperation& operator=(const DeviceOperation&) = delete;

    // Takes the busy lock.
    void LockControls();
    // Shows the progress panel under the heading and takes the busy lock; Cancel gives the focus
    // to `afterCancel`.
    void ShowProgress(const QString& heading, QWidget* afterCancel);
    // Holds sleep off for the work, `what` in a person's words ("The sort of the device").
    void HoldAwake(const QString& what);

    // The work is over: sleep may come, and a notice says `result` (or that the work has ended)
    // when it took a while unseen. Later calls do nothing.
    void EndWork(const QString& result = {});
    // Gives the busy lock back, then the focus to `focus` when one is given.
    void ControlsBack(QWidget* focus = nullptr);
    void HideProgress();
    // EndWork, HideProgress, ControlsBack(focus): the operation has shown all it shows.
    void Finish(QWidget* focus);
    // What Cancel does at once, while the stopped work still winds down: the panel goes, and the
    // controls and the focus come back.
    void Cancel();

  private:
    DeviceOperation(OperationGuard::Scope running, OperationWindow& window);

    std::optional<OperationGuard::Scope> running_;
    OperationWindow& window_;
    bool locked_ = false;
    bool panelShown_ = false;
    QWidget* afterCancel_ = nullptr;
    std::unique_ptr<LongWork> awake_;
};

}  // namespace tessaly::app
