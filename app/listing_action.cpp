// The listing of the chosen drive: its checks, the reading of its store on the worker, and the
// library tree and status bar filled from what was read.
#include "app/listing_action.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QIcon>
#include <QStyle>
#include <QTreeWidget>

#include <optional>
#include <string>
#include <utility>

#include "app/error_text.h"
#include "app/main_window.h"
#include "app/message_details.h"
#include "app/path_rules.h"
#include "app/tree_nodes.h"
#include "platform/paths.h"
#include "store/check.h"
#include "store/image_status.h"
#include "store/store.h"

namespace tessaly::app {

ListingAction::ListingAction(MainWindow& window) : window_(window) {}

void ListingAction::CheckAndList() {
    const QString root = window_.DeviceRoot();
    if (root.isEmpty()) {
        return;
    }
    const std::string rootText = root.toStdString();
    const auto refuse = [this](const QString& text) {
        window_.Refuse(text);
        window_.driveBox->setCurrentIndex(-1);
        window_.ShowDeviceFigures();
    };
    const std::string source = window_.sourceFolderEdit->text().toStdString();
    if (tessaly::app::SameFolder(source, rootText) ||
        tessaly::app::SameFolder(source,
                                 tessaly::platform::Utf8FromPath(window_.StoreOf(root).Folder()))) {
        refuse(QStringLiteral("Same Directory Name"));
        return;
    }
    const int count = window_.pendingList->count();
    for (int i = 0; i < count; ++i) {
        if (tessaly::app::LiesDirectlyIn(window_.pendingList->item(i)->text().toStdString(),
                                         rootText)) {
            refuse(QStringLiteral("Same Directory Name"));
            return;
        }
    }
    if (window_.volumes_.DriveTypeOf(tessaly::platform::PathFromUtf8(rootText)) ==
        tessaly::platform::DriveType::Network) {
        refuse(QStringLiteral("Can not select NETWORK DRIVE"));
        return;
    }
    List(root);
}

void ListingAction::List(const QString& root) {
    // Reading touches every file of the store (tens of thousands on a full device, each a look-up
    // on a slow stick): it runs on the worker while the window draws itself. Within an operation
    // (a transfer's re-listing after each image) the operation's guard holds already; otherwise
    // the listing holds it, so that no handler and no following of the drive list runs meanwhile.
    const bool withinOperation = window_.operations_.Running();
    const auto listing = withinOperation ? nullptr : window_.BeginOperation();
    const tessaly::store::Store store = window_.StoreOf(root);
    std::optional<tessaly::store::StoreReading> read;
    window_.worker_.Run([&] { read = store.ListWithLeftovers(); },
                        tessaly::app::Worker::Input::Held);
    const bool drawing = std::exchange(drawWhileFilling_, true);
    Show(*read, !withinOperation);
    drawWhileFilling_ = drawing;
}

void ListingAction::Show(const tessaly::store::StoreReading& read) {
    Show(read, !window_.operations_.Running());
}

void ListingAction::Show(const tessaly::store::StoreReading& read, bool reportRemoval) {
    window_.libraryTree->clear();
    if (window_.DeviceRemoved()) {
        // What was read of a device that went during the reading may be missing files.
        window_.ShowLeftovers({});
        if (reportRemoval) {
            window_.ReportRemoval(
                QStringLiteral("the listing of its images"),
                {QStringLiteral("Listing only reads the device: its images are as they "
                                "were.")},
                false);
        }
        return;
    }
    if (!read.images) {
        // An empty tree would pass an unreadable store off as an empty one.
        window_.ShowLeftovers({});
        window_.ShowDeviceFigures();
        window_.Report(tessaly::app::IconFor(read.images.error().kind),
                       tessaly::app::ErrorText(read.images.error()));
        return;
    }
    // Images that the status rule does not call complete carry this mark.
    const QIcon mark = window_.libraryTree->style()->standardIcon(QStyle::SP_MessageBoxWarning);
    QList<QTreeWidgetItem*> roots;
    roots.reserve(static_cast<qsizetype>(read.images.value().size()));
    std::size_t described = 0;
    for (const tessaly::store::ImageInfo& image : read.images.value()) {
        if (drawWhileFilling_ && ++described % 256 == 0) {
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        QTreeWidgetItem* node = tessaly::app::NewNode(QString::fromStdString(image.name));
        // files[0] is the image's own file, its parts follow in folder order.
        for (std::size_t i = 1; i < image.files.size(); ++i) {
            node->addChild(tessaly::app::NewNode(QString::fromStdString(image.files[i].name)));
        }
        tessaly::app::MarkImageStatus(*node, image, mark);
        roots << node;
    }
    // A transfer cut short and kept to be continued shows under its image's name, marked, with
    // what it has on the device; deleting it deletes what it left.
    for (const tessaly::store::InterruptedRun& run : read.interrupted) {
        const QString image = QString::fromStdString(run.image);
        QTreeWidgetItem* imageNode = nullptr;
        for (QTreeWidgetItem* root : roots) {
            if (root->text(0) == image) {
                imageNode = root;
                break;
            }
        }
        if (imageNode == nullptr) {
            imageNode = tessaly::app::NewNode(image);
            imageNode->setIcon(0, mark);
            imageNode->setData(0, tessaly::app::kInterruptedImageRole, image);
            roots << imageNode;
        }
        QTreeWidgetItem* node = tessaly::app::NewNode(
            QStringLiteral("interrupted transfer: %1 of %2 parts on the device (%3)")
                .arg(run.wholeFiles)
                .arg(run.fileCount)
                .arg(tessaly::app::SizeText(run.keptBytes)));
        node->setIcon(0, mark);
        node->setData(0, tessaly::app::kInterruptedImageRole, image);
        imageNode->addChild(node);
    }
    window_.libraryTree->addTopLevelItems(roots);
    window_.ShowLeftovers(read.leftovers);
    window_.ShowDeviceFigures(read.images.value().size());
}

void ListingAction::ShowWhileDrawing(const store::StoreReading& read) {
    const bool drawing = std::exchange(drawWhileFilling_, true);
    Show(read);
    drawWhileFilling_ = drawing;
}

}  // namespace tessaly::app
