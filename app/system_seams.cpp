#include "system_seams.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QToolButton>

namespace tessaly::app {
namespace {

const QString kTitle = QStringLiteral("Tessaly");

}  // namespace

std::optional<QString> QtDialogs::ChooseFolder(QWidget* parent) {
    // Qt's own dialog, so that it starts at the root with nothing chosen and offers no way to
    // make a folder whatever the desktop's native dialog would do.
    QFileDialog dialog(parent, QStringLiteral("Select Directory"), QDir::rootPath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                      QFileDialog::ReadOnly);
    if (auto* newFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"))) {
        newFolder->hide();
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

QStringList QtDialogs::ChooseIsoFiles(QWidget* parent) {
    QStringList files = QFileDialog::getOpenFileNames(
        parent, QString(), QString(), QStringLiteral("image files (*.iso);;All files (*)"));
    for (QString& file : files) {
        file = QDir::toNativeSeparators(file);
    }
    return files;
}

void QtMessages::Inform(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, kTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

bool QtMessages::AskYesNo(QWidget* parent, const QString& text) {
    // A bare carriage return breaks the line in the question as it does on Windows; Qt's label
    // would not break there.
    QString shown = text;
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QMessageBox box(QMessageBox::Question, kTitle, shown, QMessageBox::Yes | QMessageBox::No,
                    parent);
    return box.exec() == QMessageBox::Yes;
}

std::vector<std::string> SystemVolumes::FixedDriveRoots() {
    return platform::FixedDriveRoots();
}

platform::DriveType SystemVolumes::DriveTypeOf(const std::filesystem::path& path) {
    return platform::DriveTypeOf(path);
}

std::optional<std::uint64_t> SystemVolumes::FreeBytes(const std::filesystem::path& path) {
    return platform::FreeBytes(path);
}

std::unique_ptr<platform::DriveWatcher> SystemVolumes::WatchDrives(std::function<void()> changed) {
    return platform::WatchDrives(std::move(changed));
}

}  // namespace tessaly::app
