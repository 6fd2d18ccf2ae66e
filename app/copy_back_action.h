#pragma once

#include <QString>

#include <filesystem>

class MainWindow;

namespace tessaly::app {

// Where "<<<" writes a joined image: the image's name in the source folder, with one separator
// between them also when the source folder is a drive root.
std::filesystem::path CopyBackTarget(const QString& sourceDirectory, const QString& image);

// "<<<": the ticked images copied back from the device, each joined into one file of the source
// folder and listed in the pending list. The store's plan (store/copy_back_plan.h) decides which
// images are copied and the room they take; the joins run on the window's worker under one
// DeviceOperation, and each image's end is worded here.
class CopyBackAction {
  public:
    explicit CopyBackAction(MainWindow& window);
    void Run();

  private:
    MainWindow& window_;
};

}  // namespace tessaly::app
