/*
 * Builds, walks and marks the nodes of a two-level tree, in which images are roots and their parts
 * are children. Nodes are made detached and then attached, and a node's text doubles as the key
 * that links it to a file's problem.
 */
#include "app/tree_nodes.h"

#include <QIcon>
#include <QTreeWidget>

#include <string>
#include <unordered_map>

#include "app/error_text.h"
#include "store/image_status.h"

namespace tessaly::app {

QTreeWidgetItem* NewNode(const QString& text) {
    // Made without a parent, the node belongs to the caller until a tree or another node takes it.
    auto* node = new QTreeWidgetItem(QStringList{text});
    // Texts are read-only; a node can be dragged but a drop changes nothing.
    node->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable |
                   Qt::ItemIsDragEnabled);
    // The checkable flag alone shows no box; Qt draws one only once a check state has been set.
    node->setCheckState(0, Qt::Unchecked);
    return node;
}

QTreeWidgetItem* AddNode(QTreeWidget& tree, QTreeWidgetItem* parent, const QString& text) {
    QTreeWidgetItem* node = NewNode(text);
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
    // Only roots and their direct children are visited. Roots backup.iso (with child backup.is1)
    // and installer.iso give backup.iso, backup.is1, installer.iso.
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tree.topLevelItem(i);
        nodes << root;
        for (int j = 0; j < root->childCount(); ++j) {
            nodes << root->child(j);
        }
    }
    return nodes;
}

void MarkImageStatus(QTreeWidgetItem& imageNode, const store::ImageInfo& info, const QIcon& mark) {
    // Besides leaving complete images unmarked, this return ensures that front() below has an
    // element.
    if (info.problems.empty()) {
        return;
    }
    imageNode.setIcon(0, mark);
    imageNode.setToolTip(0, WithRemedy(info.Problem(), info.problems.front().remedy));
    // The first problem of each file; linear however many parts an image has.
    std::unordered_map<std::string, const store::ChainProblem*> problemOf;
    for (const store::ChainProblem& problem : info.problems) {
        // try_emplace keeps the entry already there, so of two problems with backup.is1 the
        // earlier one is shown. The pointers refer into info.problems, which must not change while
        // the map is in use.
        problemOf.try_emplace(problem.file, &problem);
    }
    for (int i = 0; i < imageNode.childCount(); ++i) {
        QTreeWidgetItem* part = imageNode.child(i);
        // Parts are matched by exact text, so a part node must show the file name just as the
        // problem spells it.
        const auto found = problemOf.find(part->text(0).toStdString());
        if (found != problemOf.end()) {
            part->setIcon(0, mark);
            part->setToolTip(0, WithRemedy(found->second->file + " " + found->second->text,
                                           found->second->remedy));
        }
    }
}

}  // namespace tessaly::app
