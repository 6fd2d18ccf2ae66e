#include "tree_nodes.h"

#include <QTreeWidget>

namespace tessaly::app {

QTreeWidgetItem* AddNode(QTreeWidget& tree, QTreeWidgetItem* parent, const QString& text) {
    auto* node = new QTreeWidgetItem(QStringList{text});
    // Texts are read-only; a node can be dragged but a drop changes nothing.
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                   Qt::ItemIsDragEnabled);
    node->setCheckState(0, Qt::Unchecked);
    if (parent != nullptr) {
        parent->addChild(node);
    } else {
        tree.addTopLevelItem(node);
    }
    return node;
}

bool IsNodeChecked(const QTreeWidgetItem& node) {
    return node.checkState(0) == Qt::Checked;
}

QList<QTreeWidgetItem*> NodesInIndexOrder(const QTreeWidget& tree) {
    QList<QTreeWidgetItem*> nodes;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tree.topLevelItem(i);
        nodes << root;
        for (int j = 0; j < root->childCount(); ++j) {
            nodes << root->child(j);
        }
    }
    return nodes;
}

}  // namespace tessaly::app
