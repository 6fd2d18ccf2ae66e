/*
 * Turns the outcome of an interrupted run, and the leftovers found afterwards, into sentences for
 * the user. The two functions that return a list give one string per paragraph, the form in which
 * ReportRemoval joins them with blank lines. RepairText gives a single phrase, which OfferRepair
 * puts after the file's name. Everything here works from its arguments alone and reads nothing
 * from the device.
 */
#include "app/removal_text.h"

#include "app/error_text.h"
#include "store/check.h"
#include "store/split_writer.h"

namespace tessaly::app {

// Gives one to three paragraphs: the earlier images if there are any, then the fate of this one,
// then a temporary file left behind by a complete transfer.
QStringList TransferKnown(const store::WriteResult& result, const QString& image,
                          const QStringList& storedBefore) {
    QStringList known;
    if (!storedBefore.isEmpty()) {
        known << QStringLiteral("Stored whole before it went: %1.")
                     .arg(storedBefore.join(QStringLiteral(", ")));
    }
    if (result.Outcome() == store::WriteOutcome::Complete) {
        known << image + QStringLiteral(" was stored whole.");
        if (!result.notRemoved.empty()) {
            known << QStringLiteral(
                "A temporary file of its transfer stayed on the device; the repair removes it.");
        }
    } else if (!store::WroteFiles(result.end) && result.notRemoved.empty()) {
        // Claimed only when no files were written and none is left to remove. A run that wrote no
        // files but has an entry in notRemoved gets the cautious text below instead.
        known << QStringLiteral(
                     "Nothing of %1 was written to the device; the images stored "
                     "there before are as they were.")
                     .arg(image);
    } else {
        // The last steps of the run may not have reached the device: its journal there, not
        // what the run knew, tells the repair what to do.
        known << QStringLiteral(
                     "%1 was not finished. Once the device is back, the repair or the next "
                     "transfer of it completes the transfer, if it had begun to put its files in "
                     "place, or else removes what was written for it; an image stored before "
                     "under its name stays whole until then.")
                     .arg(image);
    }
    return known;
}

// Always a single paragraph; unlike in TransferKnown, an empty list is stated outright, since no
// other sentence would follow to say what happened.
QStringList StoredBeforeRemoval(const QStringList& stored) {
    if (stored.isEmpty()) {
        return {QStringLiteral("Nothing was stored.")};
    }
    return {
        QStringLiteral("Stored whole before it went: %1.").arg(stored.join(QStringLiteral(", ")))};
}

QString RepairText(const store::Finding& finding) {
    switch (finding.kind) {
        case store::FindingKind::TransferUnfinished:
            return QStringLiteral(
                "a transfer that was cut short: the repair completes it or undoes it, as its "
                "journal on the device says");
        case store::FindingKind::TransferLeftover:
            return QStringLiteral(
                "a temporary or lock file of an operation that was cut short: the repair "
                "removes it");
        case store::FindingKind::SortLeftover:
            return QStringLiteral(
                "the lock file of a sort that was cut short: the repair removes it");
        case store::FindingKind::TempFolder:
            return QStringLiteral(
                "a temporary folder of a sort that was cut short, still holding files: the "
                "repair moves them back into the store");
        // Other kinds use the finding's own text and remedy. Because of this default, a newly
        // added kind lands here without a compiler warning, so one that needs its own wording must
        // be given a case above.
        default:
            return WithRemedy(finding.text, finding.remedy);
    }
}

}  // namespace tessaly::app
