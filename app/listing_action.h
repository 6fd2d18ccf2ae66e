#pragma once

class MainWindow;
class QString;

namespace tessaly::store {
struct StoreReading;
}  // namespace tessaly::store

namespace tessaly::app {

// The listing of the chosen drive: the drive choice's checks (the source folder and the pending
// files are not on it, it is no network drive), the reading of its store on the window's worker
// while the window draws itself, and the library tree and the status bar filled from what was
// read. The store decides each image's status (store/image_status.h); this words what cannot be
// read and a device gone during the reading.
class ListingAction {
  public:
    explicit ListingAction(MainWindow& window);

    // The drive choice's checks, then the listing; also the re-listing after ">>>" and "Sort".
    void CheckAndList();
    // Reads the store on the worker while the window draws itself, then fills the tree.
    void List(const QString& root);
    // Fills the tree and the status bar from a reading of the store. A device found removed is
    // reported here unless an operation runs, which says so itself once it has ended.
    void Show(const store::StoreReading& read);
    void Show(const store::StoreReading& read, bool reportRemoval);
    // The same, letting the window draw itself now and then while the tree of a large store is
    // filled (user input waits).
    void ShowWhileDrawing(const store::StoreReading& read);

  private:
    MainWindow& window_;
    // Set around the fillings whose reading ran on the worker (the drive's listing, and Sort's
    // re-listing). What is left after the reading is making the tree's nodes, widget work that
    // only the UI thread may do, so this is the one place that still passes over pending events
    // by itself; the operation guard keeps every handler out meanwhile.
    bool drawWhileFilling_ = false;
};

}  // namespace tessaly::app
