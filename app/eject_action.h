#pragma once

class MainWindow;
class QString;

namespace tessaly::app {

class DeviceOperation;

// The ejection of the chosen device (the control beside the drive list, and "Eject" after a
// transfer): the system unmounts and powers it off on the window's worker, under the busy lock of
// the operation it is part of; a device that is safe to unplug leaves the drive list, and what
// the system said is worded here.
class EjectAction {
  public:
    explicit EjectAction(MainWindow& window);
    void Eject(DeviceOperation& operation, const QString& root);

  private:
    MainWindow& window_;
};

}  // namespace tessaly::app
