#pragma once

#include <QPointer>
#include <QString>

#include <functional>

class MainWindow;

namespace tessaly::store {
class ChecksumCheckObserver;
}  // namespace tessaly::store

namespace tessaly::app {

class ChecksumBox;
class DeviceOperation;

// The library tree's checksum actions: an image's SHA-256, and the images that a checksum file
// names checked against it. The store reads the images (Hash, CheckChecksums) on the window's
// worker under one DeviceOperation, with the progress panel and Cancel; the verdicts are worded
// here.
class ChecksumAction {
  public:
    explicit ChecksumAction(MainWindow& window);

    // Reads the image from the device and shows its SHA-256 with a Copy button.
    void ChecksumImage(const QString& image);
    // Asks for a checksum file and checks every image it names against it; says OK or FAILED
    // for each.
    void CheckAgainstFile(const QString& image);
    // The box that shows the last checksum, while it is open.
    ChecksumBox* Shown() const;

  private:
    // Runs store work on the worker with the progress panel over `images` images, under the
    // busy lock; false when Cancel or closing stopped it.
    bool RunChecksumWork(DeviceOperation& operation, const QString& firstImage, int images,
                         const std::function<void(store::ChecksumCheckObserver&)>& work);

    MainWindow& window_;
    QPointer<ChecksumBox> checksumBox_;
};

}  // namespace tessaly::app
