/*
 * Turns the results of a sort into the paragraphs the window shows. Each function only reads the
 * result it is given and builds text, so the caller picks the message box. The two longer ones
 * gather a paragraph for each kind of trouble or news and join them with blank lines; with no
 * paragraph gathered the text is empty, which SortAction relies on to tell whether a recovery has
 * anything to report.
 */
#include "app/sort_text.h"

#include <QStringList>

#include <string>

#include "app/error_text.h"
#include "platform/paths.h"
#include "store/sort.h"

namespace tessaly::app {

QString SortProblems(const store::ReorderResult& result) {
    QStringList parts;
    const std::string tempFolder = platform::Utf8FromPath(result.tempFolder);
    if (result.error) {
        // The parentheses make the error text follow whichever heading is chosen, not just the
        // second.
        parts << (store::ErrorBeforeMoving(result)
                      ? QStringLiteral("No temporary folder could be made in the store, "
                                       "so nothing was moved:\n")
                      : QStringLiteral("The store could not be written to the device:\n")) +
                     ErrorText(*result.error);
    }
    if (!result.notMovedOut.empty()) {
        parts << QStringLiteral("These files could not be moved and keep their old place:\n") +
                     ErrorLines(result.notMovedOut);
    }
    if (!result.notMovedBack.empty()) {
        // The folder is filled in before the file lines are appended, so a "%1" in a file name
        // stays as it is.
        parts << QStringLiteral("These files could not be moved back and are now in %1:\n")
                         .arg(QString::fromStdString(tempFolder)) +
                     ErrorLines(result.notMovedBack);
    }
    // At most one paragraph about the order: a file system that keeps none explains it fully, and
    // the advice about gaps would not apply there.
    if (result.KeepsNoDirectoryOrder()) {
        parts << QStringLiteral("The device did not keep the requested order: ") +
                     QString::fromStdString(store::NoDirectoryOrderText(result.fileSystem)) +
                     QStringLiteral(
                         ", it orders the entries itself. The list shows the order the device "
                         "holds now.");
    } else if (!result.orderKept) {
        parts << QStringLiteral(
            "The device did not keep the requested order: its folder has gaps between entries "
            "that new entries fill first. The list shows the order the device holds now.");
    }
    return parts.join(QStringLiteral("\n\n"));
}

QString SortRecoveryText(const store::StrandedRecovery& recovery) {
    QStringList parts;
    // Ends the text here: with this error set, the lists below are not reported.
    if (recovery.notTaken) {
        return QStringLiteral("Nothing was sorted:\n") + ErrorText(*recovery.notTaken);
    }
    if (!recovery.movedBack.empty()) {
        // These are bare names without errors, so they are joined here instead of going through
        // ErrorLines.
        QStringList names;
        for (const std::string& name : recovery.movedBack) {
            names << QString::fromStdString(name);
        }
        parts << QStringLiteral(
                     "These files, left in a temporary folder by an interrupted sort, were moved "
                     "back into the store:\n") +
                     names.join(QLatin1Char('\n'));
    }
    if (!recovery.notMovedBack.empty()) {
        parts << QStringLiteral(
                     "These files, left in a temporary folder by an interrupted sort, could not "
                     "be moved back and stay there:\n") +
                     ErrorLines(recovery.notMovedBack);
    }
    if (!recovery.failures.empty()) {
        parts << QStringLiteral(
                     "The temporary folders of an interrupted sort could not be "
                     "cleared:\n") +
                     ErrorLines(recovery.failures);
    }
    return parts.join(QStringLiteral("\n\n"));
}

// SortAction puts this after any recovery text, so "nothing was moved" speaks of the sort itself,
// not of files brought back before it.
QString SortListErrorText(const Error& error) {
    return QStringLiteral("The store could not be read, so nothing was moved:\n") +
           ErrorText(error);
}

QString SortedText(std::size_t files) {
    // Only 1 takes the singular: 1 gives "1 file", while 0 and 2 give "0 files" and "2 files".
    return files == 1
               ? QStringLiteral("1 file rewritten in the order the list shows.")
               : QStringLiteral("%1 files rewritten in the order the list shows.").arg(files);
}

}  // namespace tessaly::app
