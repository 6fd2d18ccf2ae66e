#pragma once

#include <QList>
#include <Qt>

class QIcon;
class QString;
class QTreeWidget;
class QTreeWidgetItem;

namespace tessaly::store {
struct ImageInfo;
}

// Nodes of the library tree: every node carries a check box, empty when it is added.
namespace tessaly::app {

// Adds a node after the last root (parent null) or after the parent's last child.
QTreeWidgetItem* AddNode(QTreeWidget& tree, QTreeWidgetItem* parent, const QString& text);
// A node as AddNode makes it, in no tree yet: a listing builds its nodes apart and hands them to
// the tree at once, which is far quicker than one at a time with thousands of them.
QTreeWidgetItem* NewNode(const QString& text);

// On a node that stands for an interrupted transfer kept to be continued (or for the image that
// only such a transfer holds): the image's name, which a deletion of the node deletes.
inline constexpr int kInterruptedImageRole = Qt::UserRole + 1;

// Every node, each root followed by its children: the order in which deletion, "Sort" and the
// copy-back count and walk the tree.
QList<QTreeWidgetItem*> NodesInIndexOrder(const QTreeWidget& tree);

// Whether the node's check box is ticked.
bool IsNodeChecked(const QTreeWidgetItem& node);

// Marks an image's node when the status rule does not call the image complete: the mark as its
// icon and, as its tooltip, the first thing that is missing or wrong (ImageInfo::Problem). Each
// part node that a problem names gets the mark and that problem as well. Texts stay the file
// names; a complete image's nodes stay unmarked.
void MarkImageStatus(QTreeWidgetItem& imageNode, const store::ImageInfo& info, const QIcon& mark);

}  // namespace tessaly::app
