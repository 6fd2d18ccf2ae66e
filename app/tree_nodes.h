#pragma once

#include <QList>

class QString;
class QTreeWidget;
class QTreeWidgetItem;

// Nodes of the library tree: every node carries a check box, empty when it is added.
namespace tessaly::app {

// Adds a node after the last root (parent null) or after the parent's last child.
QTreeWidgetItem* AddNode(QTreeWidget& tree, QTreeWidgetItem* parent, const QString& text);

// Every node, each root followed by its children: the order in which deletion, "Sort" and the
// copy-back count and walk the tree.
QList<QTreeWidgetItem*> NodesInIndexOrder(const QTreeWidget& tree);

// Whether the node's check box is ticked.
bool IsNodeChecked(const QTreeWidgetItem& node);

}  // namespace tessaly::app
