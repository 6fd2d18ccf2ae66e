/*
 * Puts the window's questions to a person through modal Qt dialogs and message boxes, and its
 * drive questions to the platform functions. Each dialog method blocks until the person answers,
 * then turns Qt's result into the seam's own type, so that a caller sees no Qt button codes.
 * Chosen paths are given native separators on the way out. The drive queries pass their arguments
 * and results through unchanged.
 */
#include "app/system_seams.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>

namespace tessaly::app {
namespace {

const QString kTitle = QStringLiteral("Tessaly");

// Information leaves the switch to reach the last return, which also gives any value outside the
// enumeration a valid icon. With no default label, a compiler can warn when a new enumerator is
// left out.
QMessageBox::Icon IconOf(MessageIcon icon) {
    switch (icon) {
        case MessageIcon::Warning:
            return QMessageBox::Warning;
        case MessageIcon::Critical:
            return QMessageBox::Critical;
        case MessageIcon::Information:
            break;
    }
    return QMessageBox::Information;
}

// A bare carriage return breaks the line in a question as it does on Windows; Qt's label would
// not break there.
QString Shown(QString text) {
    // The text came by value, so the caller's string keeps its carriage returns. "Delete?\rSure"
    // is shown on two lines.
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

}  // namespace

std::optional<QString> QtDialogs::ChooseFolder(QWidget* parent) {
    // Qt's own dialog, so that it starts at the root with nothing chosen and offers no way to
    // make a folder whatever the desktop's native dialog would do.
    QFileDialog dialog(parent, QStringLiteral("Select Directory"), QDir::rootPath());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog |
                      QFileDialog::ReadOnly);
    // The button is found by the object name it has inside Qt's own dialog, so this depends on
    // DontUseNativeDialog above. If no child has that name, the step is skipped.
    if (auto* newFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"))) {
        newFolder->hide();
    }
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    const QStringList chosen = dialog.selectedFiles();
    // An accepted dialog with no selection gives empty text, which callers can tell from the
    // nullopt of a cancelled one.
    return chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.first());
}

QStringList QtDialogs::ChooseIsoFiles(QWidget* parent, const QString& startFolder) {
    // Cancelling gives an empty list, which passes through the loop below untouched.
    QStringList files = QFileDialog::getOpenFileNames(
        parent, QString(), startFolder, QStringLiteral("image files (*.iso);;All files (*)"));
    for (QString& file : files) {
        file = QDir::toNativeSeparators(file);
    }
    return files;
}

std::optional<QString> QtDialogs::ChooseChecksumFile(QWidget* parent) {
    const QString file = QFileDialog::getOpenFileName(
        parent, QStringLiteral("Checksum file"), QString(),
        QStringLiteral("checksum files (*SUMS *.sha256 *.sha1 *.md5 *.txt);;All files (*)"));
    // Qt reports a cancelled dialog as an empty name; here that becomes nullopt.
    if (file.isEmpty()) {
        return std::nullopt;
    }
    return QDir::toNativeSeparators(file);
}

void QtMessages::Inform(QWidget* parent, const Message& message) {
    QMessageBox box(IconOf(message.icon), kTitle, message.text, QMessageBox::Ok, parent);
    box.setInformativeText(message.detail);
    box.exec();
}

DoneAnswer QtMessages::InformDone(QWidget* parent, const Message& message) {
    QMessageBox box(IconOf(message.icon), kTitle, message.text, QMessageBox::Ok, parent);
    box.setInformativeText(message.detail);
    QPushButton* eject = box.addButton(QStringLiteral("&Eject"), QMessageBox::AcceptRole);
    eject->setToolTip(
        QStringLiteral("Unmount the device and power it off, so it can be unplugged"));
    eject->setAccessibleName(QStringLiteral("Eject the device"));
    // Enter, Escape and closing the box all count as OK, so the device is ejected only when its
    // button is pressed.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
    // The button was added by text and has no standard code for exec() to return, so the answer is
    // read by comparing the clicked button's pointer.
    return box.clickedButton() == eject ? DoneAnswer::Eject : DoneAnswer::Ok;
}

bool QtMessages::AskYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, kTitle, Shown(text), QMessageBox::Yes | QMessageBox::No,
                    parent);
    // A stray Enter must not delete anything.
    box.setDefaultButton(QMessageBox::No);
    // Escape or closing the box answers No as well, so the result is true only for an explicit
    // Yes.
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

ReplaceAnswer QtMessages::AskReplace(QWidget* parent, const QString& text, const QString& detail) {
    QMessageBox box(
        QMessageBox::Question, kTitle, Shown(text),
        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::Cancel, parent);
    box.setInformativeText(detail);
    // The two defaults differ on purpose: Enter gives No, an answer about this file, while Escape
    // or closing the box gives Cancel. Neither leads to a replacement.
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::Cancel);
    switch (box.exec()) {
        case QMessageBox::Yes:
            return ReplaceAnswer::Yes;
        case QMessageBox::YesToAll:
            return ReplaceAnswer::YesToAll;
        case QMessageBox::No:
            return ReplaceAnswer::No;
        // Cancel arrives here, and so would any unexpected code, so that doubt does not replace a
        // file.
        default:
            return ReplaceAnswer::Cancel;
    }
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
