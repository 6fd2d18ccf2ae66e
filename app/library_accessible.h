#pragma once

class QTreeWidget;

namespace tessaly::app {

// Gives the library tree an accessible interface in which each node is a checkable tree item
// whose Toggle action ticks or clears its check box, as Space and a click on the box do. Qt's
// own interface for item views toggles the selection instead. As in Qt's interface, the tree's
// children are its header and then its rows in the order shown, so that the focus events of the
// view name the right row.
void MakeLibraryAccessible(QTreeWidget& tree);

}  // namespace tessaly::app
