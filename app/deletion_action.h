#pragma once

class MainWindow;
class QTreeWidgetItem;

namespace tessaly::app {

// The deletion of an image from the library tree (the waste bin, the Delete key): the store
// names the files of its stem (FilesToDelete), the window asks, and on Yes the store deletes
// exactly those files on the worker (Delete), under one DeviceOperation; what came of it is
// worded here and shown in the tree.
class DeletionAction {
  public:
    explicit DeletionAction(MainWindow& window);
    // Asks whether to delete the node's image and deletes every store file of its stem on Yes.
    // The press point follows only when the node was the one under it.
    void Delete(QTreeWidgetItem* node, bool underPressPoint);

  private:
    MainWindow& window_;
};

}  // namespace tessaly::app
