/*
 * Gives a marked QTreeWidget its own accessible structure: the header, then one child for each row
 * shown. MakeLibraryAccessible installs a factory and marks the tree; when Qt asks for an
 * interface, LibraryFactory answers for marked trees alone. LibraryTreeAccessible caches the rows
 * shown and hands out NodeAccessible objects, reused while their index is valid. Signals from the
 * model and the view drop the row cache, and removals also free the nodes whose rows are gone.
 */
#include "app/library_accessible.h"

#include <QAccessibleWidget>
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

namespace tessaly::app {
namespace {

const char* const kLibraryProperty = "tessalyLibraryTree";

// One node of the tree: its text, its tick, its place, and the Toggle action.
class NodeAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    NodeAccessible(QTreeWidget* tree, const QModelIndex& index) : tree_(tree), index_(index) {}

    // A removed row makes the persistent index invalid and a destroyed tree makes the QPointer
    // null, so an interface that a reader still holds can tell that its node is gone.
    bool isValid() const override { return !tree_.isNull() && index_.isValid(); }
    // A row is not a QObject, so Qt cannot find its interface by object; Node() registers it by
    // hand and indexOfChild() recognises it by its class.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return tree_ ? tree_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override {
        return tree_ ? QAccessible::queryAccessibleInterface(tree_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text kind) const override {
        if (!isValid()) {
            return {};
        }
        switch (kind) {
            case QAccessible::Name:
                return index_.data(Qt::DisplayRole).toString();
            case QAccessible::Description: {
                // The warning mark of a node: what the image or part is missing.
                const QString problem = index_.data(Qt::ToolTipRole).toString();
                return problem.isEmpty() ? QString() : QStringLiteral("incomplete: ") + problem;
            }
            default:
                return {};
        }
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override {
        if (!isValid()) {
            return {};
        }
        // visualRect works in viewport coordinates, hence the mapping through the viewport and not
        // the tree. A row inside a closed branch gives an empty rectangle.
        const QRect shown = tree_->visualRect(index_);
        return QRect(tree_->viewport()->mapToGlobal(shown.topLeft()), shown.size());
    }

    QAccessible::Role role() const override { return QAccessible::TreeItem; }

    QAccessible::State state() const override {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        state.checkable = true;
        // A row without tick data converts to 0, which is Qt::Unchecked.
        const auto tick = static_cast<Qt::CheckState>(index_.data(Qt::CheckStateRole).toInt());
        state.checked = tick == Qt::Checked;
        state.checkStateMixed = tick == Qt::PartiallyChecked;
        state.selectable = true;
        state.focusable = true;
        state.selected = tree_->selectionModel()->isSelected(index_);
        // The view keeps its current row when the keyboard focus goes elsewhere, so both are
        // tested.
        state.focused = tree_->hasFocus() && tree_->currentIndex() == index_;
        state.disabled = !tree_->isEnabled();
        if (tree_->model()->hasChildren(index_)) {
            state.expandable = true;
            state.expanded = tree_->isExpanded(index_);
            state.collapsed = !state.expanded;
        }
        // Rows inside closed branches count as offscreen too, since their empty rectangle
        // intersects nothing.
        if (!tree_->viewport()->rect().intersects(tree_->visualRect(index_))) {
            state.offscreen = true;
        }
        return state;
    }

    // Readers reach the actions through this cast. The result is a void pointer, so it has to be
    // converted to the action base first, which lies at another address than the object's first
    // base.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction(), setFocusAction()}; }
    QStringList keyBindingsForAction(const QString& action) const override {
        return action == toggleAction() ? QStringList{QStringLiteral("Space")} : QStringList{};
    }
    void doAction(const QString& action) override {
        // A disabled tree is one that a run is working from: its ticks stay as they are.
        if (!isValid() || !tree_->isEnabled()) {
            return;
        }
        // A partly ticked node counts as not ticked, so toggling it asks for a full tick. The
        // change goes through the model, so whatever listens to the model's changes hears of it.
        if (action == toggleAction()) {
            const bool ticked =
                static_cast<Qt::CheckState>(index_.data(Qt::CheckStateRole).toInt()) == Qt::Checked;
            tree_->model()->setData(index_, ticked ? Qt::Unchecked : Qt::Checked,
                                    Qt::CheckStateRole);
        } else if (action == setFocusAction()) {
            // The row is made current first, so that the focus arrives on it and not on the
            // previous one.
            tree_->setCurrentIndex(index_);
            tree_->setFocus(Qt::OtherFocusReason);
        }
    }

    const QPersistentModelIndex& index() const { return index_; }

  private:
    QPointer<QTreeWidget> tree_;
    QPersistentModelIndex index_;
};

// The tree: its rows in the order shown (branches that are closed hide their rows). The rows are
// walked again only after the tree has changed, so a reader going through every row takes linear
// time however large the store.
class LibraryTreeAccessible : public QAccessibleWidget {
  public:
    explicit LibraryTreeAccessible(QTreeWidget* tree) : QAccessibleWidget(tree, QAccessible::Tree) {
        // These lambdas capture this, while the connections have the tree as their context; the
        // destructor therefore has to disconnect them, as the interface can go before the tree
        // does.
        const auto changed = [this] { rowsShown_.reset(); };
        // By the time these signals come, the indexes of the removed rows are invalid, which is
        // how FreeNodesGone() finds them. Closing a branch only hides rows, so their nodes are
        // kept.
        const auto removed = [this] {
            rowsShown_.reset();
            FreeNodesGone();
        };
        QAbstractItemModel* model = tree->model();
        connections_ = {
            QObject::connect(model, &QAbstractItemModel::rowsInserted, tree, changed),
            QObject::connect(model, &QAbstractItemModel::rowsMoved, tree, changed),
            QObject::connect(model, &QAbstractItemModel::layoutChanged, tree, changed),
            QObject::connect(model, &QAbstractItemModel::rowsRemoved, tree, removed),
            QObject::connect(model, &QAbstractItemModel::modelReset, tree, removed),
            QObject::connect(tree, &QTreeView::expanded, tree, changed),
            QObject::connect(tree, &QTreeView::collapsed, tree, changed),
        };
    }

    ~LibraryTreeAccessible() override {
        for (const QMetaObject::Connection& connection : connections_) {
            QObject::disconnect(connection);
        }
        // Qt owns registered interfaces, so they are deleted by id and not through a pointer.
        for (const auto& [index, id] : nodes_) {
            QAccessible::deleteAccessibleInterface(id);
        }
    }

    // The header comes first, hidden as it is: the view numbers the rows of its focus events
    // after it.
    int childCount() const override { return 1 + static_cast<int>(Rows().size()); }

    QAccessibleInterface* child(int at) const override {
        if (at == 0) {
            return QAccessible::queryAccessibleInterface(Tree()->header());
        }
        const std::vector<QPersistentModelIndex>& rows = Rows();
        if (at < 1 || at > static_cast<int>(rows.size())) {
            return nullptr;
        }
        // Rows are numbered from 1 after the header: child 3 is rows[2].
        return Node(rows[static_cast<std::size_t>(at - 1)]);
    }

    // The reverse of child(): rows[2] gives 3. A node whose row is inside a closed branch gives
    // -1, since Rows() does not hold it.
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child == nullptr) {
            return -1;
        }
        if (child->object() == Tree()->header()) {
            return 0;
        }
        const auto* node = dynamic_cast<const NodeAccessible*>(child);
        if (node == nullptr) {
            return -1;
        }
        const std::vector<QPersistentModelIndex>& rows = Rows();
        const auto found = std::find(rows.begin(), rows.end(), node->index());
        return found == rows.end() ? -1 : 1 + static_cast<int>(found - rows.begin());
    }

    // What a screen reader asks for when the focus is in the tree: the current node, or the tree
    // itself when there is none.
    QAccessibleInterface* focusChild() const override {
        const QModelIndex current = Tree()->currentIndex();
        if (current.isValid()) {
            // Nodes stand for whole rows and are keyed by column 0, as in Rows(); an index of
            // another column would make a second node that indexOfChild() could not find.
            return Node(current.siblingAtColumn(0));
        }
        return QAccessible::queryAccessibleInterface(widget());
    }

    QAccessibleInterface* childAt(int x, int y) const override {
        // The point comes in screen coordinates, while indexAt expects the viewport's.
        const QPoint at = Tree()->viewport()->mapFromGlobal(QPoint(x, y));
        const QModelIndex index = Tree()->indexAt(at);
        return index.isValid() ? Node(index.siblingAtColumn(0)) : nullptr;
    }

  private:
    QTreeWidget* Tree() const { return static_cast<QTreeWidget*>(widget()); }

    const std::vector<QPersistentModelIndex>& Rows() const {
        if (!rowsShown_) {
            // Filled in before the walk, so that an empty tree is cached as well. An open branch
            // with two parts followed by a closed one gives four rows, and childCount() then
            // returns 5.
            rowsShown_.emplace();
            for (QModelIndex index = Tree()->model()->index(0, 0); index.isValid();
                 index = Tree()->indexBelow(index)) {
                rowsShown_->emplace_back(index);
            }
        }
        return *rowsShown_;
    }

    // One interface for each node for as long as the node lives.
    QAccessibleInterface* Node(const QPersistentModelIndex& index) const {
        const auto found = nodes_.find(index);
        if (found != nodes_.end()) {
            return QAccessible::accessibleInterface(found->second);
        }
        auto* node = new NodeAccessible(Tree(), index);
        // Registering hands the node to Qt; the id kept here lets later calls return the same
        // interface and lets the node be freed with its row.
        nodes_.emplace(index, QAccessible::registerAccessibleInterface(node));
        return node;
    }

    void FreeNodesGone() {
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            if (it->first.isValid()) {
                ++it;
            } else {
                QAccessible::deleteAccessibleInterface(it->second);
                // erase() returns the next entry, so the loop steps forward itself only when it
                // keeps one.
                it = nodes_.erase(it);
            }
        }
    }

    std::vector<QMetaObject::Connection> connections_;
    // Unset means the tree has to be walked again; an empty vector means it was walked and shows
    // no rows. Mutable, as const queries fill it.
    mutable std::optional<std::vector<QPersistentModelIndex>> rowsShown_;
    // Keyed by the persistent index, whose order stays the same when rows come and go.
    mutable std::map<QPersistentModelIndex, QAccessible::Id> nodes_;
};

QAccessibleInterface* LibraryFactory(const QString&, QObject* object) {
    auto* tree = qobject_cast<QTreeWidget*>(object);
    // A null answer leaves the object to Qt's other factories, so unmarked trees keep their usual
    // interface.
    if (tree == nullptr || !tree->property(kLibraryProperty).toBool()) {
        return nullptr;
    }
    return new LibraryTreeAccessible(tree);
}

}  // namespace

void MakeLibraryAccessible(QTreeWidget& tree) {
    // A static's initialiser runs once, so the factory is installed on the first call alone,
    // however many trees are marked.
    static const bool installed = [] {
        QAccessible::installFactory(LibraryFactory);
        return true;
    }();
    (void)installed;
    // Set before the query below, which may itself call the factory and would otherwise get the
    // usual interface.
    tree.setProperty(kLibraryProperty, true);
    // An interface made before (a change of the tree's name or tooltip makes one) is dropped, so
    // that the next query makes this one.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&tree);
        made != nullptr && dynamic_cast<LibraryTreeAccessible*>(made) == nullptr) {
        // Deleting by id also takes the interface out of Qt's cache, which would otherwise go on
        // returning it.
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

}  // namespace tessaly::app
