// "Sort": the physical reorder of the store in the order the library tree shows.
#include "app/sort_action.h"

#include <QTreeWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/listing_action.h"
#include "app/main_window.h"
#include "app/sort_text.h"
#include "app/tree_nodes.h"
#include "store/reorder.h"
#include "store/sort.h"
#include "store/store.h"

namespace {

// The tree's node texts in index order: what the sort writes is the order the tree shows.
tessaly::store::SortOrder TreeOrder(const QTreeWidget& tree) {
    tessaly::store::SortOrder order{tessaly::store::SortOrder::By::Shown};
    for (const QTreeWidgetItem* node : tessaly::app::NodesInIndexOrder(tree)) {
        order.shown.push_back(node->text(0).toStdString());
    }
    return order;
}

}  // namespace

namespace tessaly::app {

SortAction::SortAction(MainWindow& window) : window_(window) {}

void SortAction::Run() {
    const auto begun = window_.BeginOnDevice();
    if (!begun) {
        return;
    }
    const tessaly::store::Store& store = begun->store;
    tessaly::app::DeviceOperation& operation = *begun->operation;
    operation.LockControls();
    operation.HoldAwake(QStringLiteral("The sort of the device"));
    // Every step that reads or writes the store runs aside, as on a slow device thousands of
    // renames and the final flush take seconds. Before anything moves: what an interrupted sort
    // left in its temporary folders comes back, so the listing holds it. The listing is the store
    // as it is now, not as the tree was drawn: files deleted since are not moved.
    tessaly::store::SortRun run(store, TreeOrder(*window_.libraryTree));
    window_.worker_.Run([&] { run.Prepare(); }, tessaly::app::Worker::Input::Held);
    if (window_.DeviceRemoved()) {
        window_.ReportRemoval(QStringLiteral("the sort"),
                              {QStringLiteral("The sort had not moved any file yet.")});
        return;
    }
    const tessaly::store::SortOutcome& outcome = run.Outcome();
    QStringList shown;
    if (const QString text = tessaly::app::SortRecoveryText(outcome.recovery); !text.isEmpty()) {
        shown << text;
    }
    if (window_.libraryTree->topLevelItemCount() == 0 && shown.isEmpty()) {
        return;
    }
    if (outcome.listError) {
        operation.ControlsBack(window_.libraryTree);
        shown << tessaly::app::SortListErrorText(*outcome.listError);
        window_.Fail(shown.join(QStringLiteral("\n\n")));
        return;
    }
    if (!run.HasWork()) {
        operation.ControlsBack();
        window_.listing_->CheckAndList();
        window_.FocusAfter(window_.libraryTree);
        if (outcome.RecoveryFailed()) {
            window_.Fail(shown.join(QStringLiteral("\n\n")));
        } else if (!shown.isEmpty()) {
            window_.Tell(shown.join(QStringLiteral("\n\n")));
        }
        return;
    }
    // The tree then shows the store as the sort left it. The drive and the pending files are
    // those checked when the drive was chosen: the busy lock kept both.
    std::optional<tessaly::store::StoreReading> relisted;
    window_.worker_.Run(
        [&] {
            run.Rewrite(nullptr);
            relisted = store.ListWithLeftovers();
        },
        tessaly::app::Worker::Input::Held);
    const tessaly::store::ReorderResult& result = *outcome.reorder;
    operation.EndWork(result.Clean() ? QStringLiteral("The sort of the device is done.")
                                     : QString());
    if (window_.DeviceRemoved()) {
        window_.ReportRemoval(
            QStringLiteral("the sort"),
            {QStringLiteral("The images may be in their old order, the new one, or partly in "
                            "either. Files the sort had moved into its temporary folder in the "
                            "store stay there until the repair moves them back.")});
        return;
    }
    operation.ControlsBack();
    // Thousands of nodes take a while to make: the window draws itself meanwhile.
    window_.listing_->ShowWhileDrawing(*relisted);
    window_.FocusAfter(window_.libraryTree);
    if (result.Clean()) {
        // What came back from an interrupted sort is news under the result, not the result.
        const std::size_t written = outcome.names.size();
        shown.prepend(tessaly::app::SortedText(written));
        const QString detail = shown.join(QStringLiteral("\n\n"));
        if (outcome.RecoveryFailed()) {
            window_.Refuse(QStringLiteral("Sort OK"), detail);
        } else {
            window_.Tell(QStringLiteral("Sort OK"), detail);
        }
        return;
    }
    shown << tessaly::app::SortProblems(result);
    if (outcome.Failed()) {
        window_.Fail(shown.join(QStringLiteral("\n\n")));
    } else {
        window_.Refuse(shown.join(QStringLiteral("\n\n")));
    }
}

}  // namespace tessaly::app
