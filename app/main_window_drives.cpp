// The drive list and the source directory.
#include "app/main_window.h"

#include "app/path_rules.h"
#include "platform/paths.h"
#include "store/store.h"

#include <QAbstractItemView>

#include <algorithm>

using tessaly::app::SameFolder;

void MainWindow::RefreshDrives() {
    if (operations_.Running()) {
        return;
    }
    libraryTree->clear();
    // Emptied before the list is filled from the full set of fixed drives, so ejected roots the
    // system still lists are offered again.
    ejected_.clear();
    FillDriveList(volumes_.FixedDriveRoots());
}

// Also prunes ejected_: with A and B listed and B and C ejected, C is forgotten, B stays ejected
// and only A is returned.
std::vector<std::string> MainWindow::OfferedDriveRoots() {
    std::vector<std::string> roots = volumes_.FixedDriveRoots();
    QStringList listed;
    for (const std::string& root : roots) {
        listed << QString::fromStdString(root);
    }
    // A drive the system no longer lists has gone; should it come back, it is a device again.
    ejected_.erase(std::remove_if(ejected_.begin(), ejected_.end(),
                                  [&](const QString& root) { return !listed.contains(root); }),
                   ejected_.end());
    std::erase_if(roots, [&](const std::string& root) {
        return ejected_.contains(QString::fromStdString(root));
    });
    return roots;
}

// Clearing the box loses the choice, so a caller that keeps a drive reads DeviceRoot() first and
// sets the index again afterwards.
void MainWindow::FillDriveList(const std::vector<std::string>& roots) {
    driveBox->clear();
    // Starts at the box's own width, the least the open list gets: a box of 80 with a text of 100
    // gives 124.
    int widest = driveBox->width();
    for (const std::string& root : roots) {
        const QString text = QString::fromStdString(root);
        driveBox->addItem(text);
        widest = std::max(widest, driveBox->fontMetrics().horizontalAdvance(text) + 24);
    }
    // Qt makes the first item added to an empty box current, so the choice is undone after the
    // loop.
    driveBox->setCurrentIndex(-1);
    // Mount points are longer than drive letters: the open list shows them whole.
    driveBox->view()->setMinimumWidth(widest);
    ShowDeviceFigures();
}

void MainWindow::ChooseSourceFolder() {
    if (operations_.Running()) {
        return;
    }
    const std::optional<QString> chosen = dialogs_.ChooseFolder(this);
    if (!chosen) {
        return;
    }
    // Shown before the checks, so each refusal below has to clear the field again.
    sourceFolderEdit->setText(*chosen);
    if (chosen->isEmpty()) {
        return;
    }
    const std::string folder = chosen->toStdString();
    const QString device = DeviceRoot();
    const std::string root = device.toStdString();
    // Without a chosen drive there is no store folder to compare with; the network check still
    // applies.
    if (!root.empty() &&
        (SameFolder(folder, root) ||
         SameFolder(folder, tessaly::platform::Utf8FromPath(StoreOf(device).Folder())))) {
        Refuse(QStringLiteral("Same Directory Name"));
        sourceFolderEdit->clear();
        return;
    }
    if (volumes_.DriveTypeOf(tessaly::platform::PathFromUtf8(folder)) ==
        tessaly::platform::DriveType::Network) {
        Refuse(QStringLiteral("Can not select NETWORK DRIVE"));
        sourceFolderEdit->clear();
    }
}
