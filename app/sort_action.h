#pragma once

class MainWindow;

namespace tessaly::app {

// "Sort": the device's store rewritten in the order the library tree shows. The store's SortRun
// (store/sort.h) brings back what an interrupted sort left, plans and makes the moves on the
// window's worker under one DeviceOperation; the tree then shows the store as the sort left it,
// and the outcome is worded here (app/sort_text.h).
class SortAction {
  public:
    explicit SortAction(MainWindow& window);
    void Run();

  private:
    MainWindow& window_;
};

}  // namespace tessaly::app
