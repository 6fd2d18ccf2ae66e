// The waste bin and the tree's Delete key: every store file of an image's stem deleted, after a
// question, on the worker.
#include "app/deletion_action.h"

#include <QTreeWidget>
#include <QVariant>

#include <optional>
#include <string>

#include "app/error_text.h"
#include "app/listing_action.h"
#include "app/main_window.h"
#include "app/tree_nodes.h"
#include "store/deletion.h"
#include "store/store.h"

namespace tessaly::app {

DeletionAction::DeletionAction(MainWindow& window) : window_(window) {}

void DeletionAction::Delete(QTreeWidgetItem* node, bool underPressPoint) {
    if (node == nullptr) {
        return;
    }
    const QString root = window_.DeviceRoot();
    if (root.isEmpty()) {
        // The tree may still show an earlier drive's listing; without a drive there is no store
        // to delete from.
        window_.Refuse(QStringLiteral("No device drive is chosen: nothing was deleted."));
        return;
    }
    const QVariant interrupted = node->data(0, tessaly::app::kInterruptedImageRole);
    const QString text = interrupted.isValid() ? interrupted.toString() : node->text(0);
    // What the question is about: the deletion goes ahead only on these very files.
    const tessaly::store::Store asking = window_.StoreOf(root);
    auto asked = asking.FilesToDelete(text.toStdString());
    if (!asked) {
        if (window_.DeviceRemoved()) {
            window_.ReportRemoval(QStringLiteral("the deletion of %1").arg(text),
                                  {QStringLiteral("%1 was not deleted.").arg(text)}, false);
            return;
        }
        window_.Report(tessaly::app::IconFor(asked.error().kind),
                       tessaly::app::ErrorText(asked.error()));
        return;
    }
    const bool yes = window_.messages_.AskYesNo(
        &window_, QStringLiteral("Do you want to delete\r") + text + QStringLiteral(" ?"));
    window_.FocusAfter(window_.libraryTree);
    if (!yes) {
        return;
    }
    const auto position = tessaly::app::NodesInIndexOrder(*window_.libraryTree).indexOf(node);
    // Freeing the clusters of a large image takes seconds on a slow FAT device: the removal runs
    // aside while the window draws itself. What a person does meanwhile waits for its end.
    const auto operation = window_.BeginOperation();
    if (!operation) {
        return;
    }
    const tessaly::store::Store store = window_.StoreOf(root);
    const std::string name = text.toStdString();
    std::optional<tessaly::store::DeleteResult> outcome;
    operation->HoldAwake(QStringLiteral("The deletion on the device"));
    window_.worker_.Run([&] { outcome = store.Delete(name, &asked.value()); },
                        tessaly::app::Worker::Input::Held);
    operation->EndWork();
    const tessaly::store::DeleteResult& deleted = *outcome;
    // Its figures or listing read again after it may find the device gone too.
    const auto reportRemoval = [&] {
        window_.ReportRemoval(
            QStringLiteral("the deletion of %1").arg(text),
            {deleted.failures.empty()
                 ? QStringLiteral("%1 was deleted.").arg(text)
                 // What was deleted may not have reached the device: the listing after the
                 // replug tells.
                 : QStringLiteral("%1 may be deleted in part, or not at all: once the device is "
                                  "back, the library shows what is left of it.")
                       .arg(text)});
    };
    if (window_.DeviceRemoved()) {
        reportRemoval();
        return;
    }
    if (deleted.changed) {
        // Another program changed the image while the question was open: the tree shows what
        // the store holds now, and nothing was deleted.
        window_.listing_->List(root);
        if (!window_.DeviceRemoved()) {
            window_.Report(
                tessaly::app::IconFor(deleted.failures),
                text + QStringLiteral(" changed while you were asked: nothing was deleted."));
        }
        return;
    }
    if (deleted.refused) {
        // The name has no stem to delete by: its files are all still there, and so is its node.
        window_.Report(tessaly::app::IconFor(deleted.failures),
                       text + QStringLiteral(": ") + tessaly::app::ErrorLines(deleted.failures));
        return;
    }
    if (interrupted.isValid()) {
        // The image's node, or the node of its interrupted transfer beside the image's parts:
        // the tree shows what the store holds now.
        window_.listing_->List(root);
        if (!deleted.failures.empty() && !window_.DeviceRemoved()) {
            window_.Report(tessaly::app::IconFor(deleted.failures),
                           QStringLiteral("These files could not be deleted:\n") +
                               tessaly::app::ErrorLines(deleted.failures));
        }
        return;
    }
    delete node;  // with its part nodes

    const auto left = tessaly::app::NodesInIndexOrder(*window_.libraryTree).size();
    if (underPressPoint && left == position) {
        // The deleted rows were the last ones: the point moves up into the rows that remain.
        window_.pressPoint_.setY(left == 0 ? 0 : window_.pressPoint_.y() - 15);
    }
    if (!deleted.failures.empty()) {
        // What is left on the device shows again, so the tree does not hide files still there.
        window_.listing_->List(root);
        if (!window_.DeviceRemoved()) {
            window_.Report(tessaly::app::IconFor(deleted.failures),
                           QStringLiteral("These files could not be deleted:\n") +
                               tessaly::app::ErrorLines(deleted.failures));
            return;
        }
    } else {
        window_.ShowDeviceFigures();
        if (!window_.DeviceRemoved()) {
            return;
        }
    }
    reportRemoval();
}

}  // namespace tessaly::app
