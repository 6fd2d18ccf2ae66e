// ">>>": the transfer of the pending list to the device.
#include "app/transfer_action.h"

#include <QElapsedTimer>

#include <system_error>
#include <vector>

#include "app/eject_action.h"
#include "app/error_text.h"
#include "app/listing_action.h"
#include "app/main_window.h"
#include "app/message_details.h"
#include "app/path_rules.h"
#include "app/progress_pacer.h"
#include "app/removal_text.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "store/hash.h"
#include "store/interrupted.h"
#include "store/measure.h"
#include "store/naming.h"
#include "store/published_check.h"
#include "store/split_writer.h"
#include "store/store.h"
#include "store/transfer_plan.h"

namespace {

// What the run left on the device, with what mends it.
QString LeftText(const tessaly::store::WriteResult& result) {
    const auto left = tessaly::store::LeftOnDevice(result);
    return tessaly::app::WithRemedy(left.text, left.remedy);
}

std::filesystem::path PathOf(const QString& text) {
    return tessaly::platform::PathFromUtf8(text.toStdString());
}

// The pending files in list order.
std::vector<std::filesystem::path> PendingPaths(const QListWidget& list) {
    std::vector<std::filesystem::path> paths;
    for (int i = 0; i < list.count(); ++i) {
        paths.push_back(PathOf(list.item(i)->text()));
    }
    return paths;
}

// Reports the writing of one pending file, from the worker, to the progress panel.
class PanelWriteObserver : public tessaly::store::WriteObserver {
  public:
    PanelWriteObserver(MainWindow& form, std::uint64_t bytesBefore, std::uint64_t grandTotal)
        : form_(form), bytesBefore_(bytesBefore), grandTotal_(grandTotal) {}

    void Measured(std::uint64_t imageSize, int /*fileCount*/) override { imageSize_ = imageSize; }

    void Continued(std::uint64_t /*keptBytes*/, int wholeFiles,
                   std::uint64_t /*partialBytes*/) override {
        form_.Work().Post([&form = form_, wholeFiles] { form.ApplyPartBegun(wholeFiles + 1); });
    }

    void FileBegun(int partCounter) override {
        form_.Work().Post([&form = form_, partCounter] { form.ApplyPartBegun(partCounter); });
    }

    void Progress(std::uint64_t imageBytes) override {
        const auto values =
            tessaly::app::ProgressOf(bytesBefore_, imageBytes, grandTotal_, imageSize_);
        if (pacer_.Offer(values)) {
            form_.Work().Post(
                [&form = form_, values] { form.ApplyProgress(values.total, values.file); });
        }
    }

  private:
    MainWindow& form_;
    std::uint64_t bytesBefore_;
    std::uint64_t grandTotal_;
    std::uint64_t imageSize_ = 0;
    tessaly::app::ProgressPacer pacer_;
};

}  // namespace

namespace tessaly::app {

TransferAction::TransferAction(MainWindow& window) : window_(window) {}

void TransferAction::Run() {
    const auto begun = window_.BeginOnDevice();
    if (!begun) {
        return;
    }
    const QString& root = begun->root;
    const tessaly::store::Store& device = begun->store;
    // Not reported here: a store folder that cannot be made fails the first worker, which says
    // why.
    (void)device.Create();
    if (window_.pendingList->count() == 0) {
        return;
    }
    // A pending file that cannot be measured counts 0 here; its worker then fails on it and says
    // why.
    const tessaly::store::TransferPlan plan =
        tessaly::store::PlanTransfer(PendingPaths(*window_.pendingList), device.PartBytes());
    if (const auto* misnamed = plan.Misnamed()) {
        // The store would hold it under a name that the listing, the deletion or the repair
        // takes for no image: refused before anything is written.
        window_.Refuse(
            window_.pendingList->item(static_cast<int>(misnamed - plan.sources.data()))->text() +
            QStringLiteral(":\n") +
            QString::fromStdString(tessaly::store::ImageNameFaultText(misnamed->nameFault)));
        return;
    }
    if (plan.sameName) {
        // FAT takes the two names for one: the second file would replace what the first stored,
        // and the run would end in "Ok Done" with one image of the two.
        window_.Refuse(
            window_.pendingList->item(static_cast<int>(plan.sameName->first))->text() +
            QStringLiteral(" and ") +
            window_.pendingList->item(static_cast<int>(plan.sameName->second))->text() +
            QStringLiteral(" would be stored under the same name; transfer them one at a time."));
        return;
    }
    const std::optional<std::uint64_t> freeBytes = window_.volumes_.FreeBytes(PathOf(root));
    if (!plan.FitsIn(freeBytes)) {
        // The room is that of the files the run writes; one too large for a chain is never
        // written, and is named so that nobody frees space for it in vain.
        QString detail = tessaly::app::RoomDetail(plan.roomNeeded, freeBytes, root);
        for (const tessaly::store::PlannedSource* source : plan.TooLarge()) {
            detail += QStringLiteral("\n\n") +
                      QString::fromStdString(tessaly::platform::Utf8FromPath(source->path)) +
                      QStringLiteral(":\n") +
                      QString::fromStdString(tessaly::store::TooLargeDetail(device.PartBytes()));
        }
        window_.Refuse(QStringLiteral("Disk Overflow !"), detail);
        return;
    }
    QElapsedTimer took;
    took.start();
    tessaly::app::DeviceOperation& operation = *begun->operation;
    operation.ShowProgress(MainWindow::TransferHeading(), window_.libraryTree);
    operation.HoldAwake(QStringLiteral("The transfer to the device"));
    tessaly::app::ResetBar(*window_.totalGauge);

    std::uint64_t bytesBefore = 0;
    bool allWell = true;
    QStringList stored;  // images of this run stored whole, by name
    QStringList kept;    // images whose earlier image on the device the person kept
    bool replaceAll = false;
    const int count = window_.pendingList->count();
    for (int i = 0; i < count && i < window_.pendingList->count(); ++i) {
        const QString entry = window_.pendingList->item(i)->text();
        window_.imageCountLabel->setText(
            QStringLiteral("%1/%2").arg(i + 1).arg(window_.pendingList->count()));
        tessaly::app::ResetBar(*window_.imageGauge);
        window_.transfer_.sourcePath = entry;
        window_.transfer_.bytesBefore = bytesBefore;
        const QString image = QString::fromStdString(tessaly::store::FileName(entry.toStdString()));
        window_.imageNameField->setText(image);

        // Measured again as its turn comes: the file may have changed since the run was planned.
        const tessaly::store::PlannedSource source =
            tessaly::store::PlanTransfer({PathOf(entry)}, device.PartBytes()).sources.front();
        window_.transfer_.partTotal = source.parts;

        const bool tooLarge = source.tooLarge;
        auto resume = std::optional<tessaly::store::Resume>(tessaly::store::Resume::Continue);
        std::optional<std::string> expectedDigest = std::string();
        if (!tooLarge) {
            resume = AskAboutInterrupted(device, entry, image);
            if (resume) {
                expectedDigest = CheckAgainstPublished(entry);
            }
            if (window_.transfer_.stop) {
                break;
            }
        }
        if (!resume || !expectedDigest) {
            kept << image;
            bytesBefore += source.size;
            continue;
        }
        if (!tooLarge && !replaceAll) {
            switch (AskBeforeReplacing(device, image)) {
                case tessaly::app::ReplaceAnswer::Yes:
                    break;
                case tessaly::app::ReplaceAnswer::YesToAll:
                    replaceAll = true;
                    break;
                case tessaly::app::ReplaceAnswer::No:
                    kept << image;
                    bytesBefore += source.size;
                    continue;
                case tessaly::app::ReplaceAnswer::Cancel:
                    operation.ControlsBack();
                    window_.listing_->CheckAndList();
                    operation.Finish(window_.libraryTree);
                    return;
            }
        }
        switch (StoreEntry(entry, device, tooLarge, allWell, stored, *resume, *expectedDigest)) {
            case EntryEnd::Next:
                break;
            case EntryEnd::Removed:
                return;  // said, and the window refreshed
            case EntryEnd::EndRun:
                operation.ControlsBack();
                window_.listing_->CheckAndList();
                operation.Finish(window_.libraryTree);
                return;
        }
        if (!tooLarge) {
            stored << image;
        }

        window_.listing_->CheckAndList();
        if (window_.DeviceRemoved()) {
            // Gone after the image was stored: the re-listing found the device missing.
            window_.ReportRemoval(QStringLiteral("the transfer"),
                                  tessaly::app::StoredBeforeRemoval(stored));
            return;
        }

        bytesBefore += source.size;
        if (!tooLarge) {
            window_.imageGauge->setProgress(tessaly::app::kBarFull);
        }
    }
    window_.totalGauge->setProgress(tessaly::app::kBarFull);
    // Listed before the run's last word: a device gone by now is that word.
    window_.listing_->CheckAndList();
    if (window_.DeviceRemoved()) {
        window_.ReportRemoval(QStringLiteral("the transfer"),
                              tessaly::app::StoredBeforeRemoval(stored));
        return;
    }
    operation.ControlsBack();
    if (!kept.isEmpty() && !window_.transfer_.stop) {
        allWell = false;
        window_.Tell(QStringLiteral("Not stored, the image on the device was kept:\n") +
                     kept.join(QStringLiteral("\n")));
    }
    bool eject = false;
    if (!window_.transfer_.stop && allWell) {
        operation.EndWork(QStringLiteral("The transfer to the device is done."));
        eject =
            window_.messages_.InformDone(
                &window_, {tessaly::app::MessageIcon::Information, QStringLiteral("Ok Done"),
                           tessaly::app::DoneDetail(count, bytesBefore,
                                                    std::chrono::milliseconds(took.elapsed()))}) ==
            tessaly::app::DoneAnswer::Eject;
    }
    operation.Finish(window_.libraryTree);
    if (eject && window_.DeviceRoot() == root) {
        window_.eject_->Eject(operation, root);
    }
}

tessaly::app::ReplaceAnswer TransferAction::AskBeforeReplacing(const tessaly::store::Store& device,
                                                               const QString& image) {
    // The store says whether it holds an image of the name (in any letter case where it ignores
    // case); reading it is the worker's, as every reading of the device is.
    std::optional<tessaly::Result<std::optional<tessaly::store::ImageInfo>>> found;
    window_.worker_.Run([&] { found = device.FindNamed(image.toStdString()); },
                        tessaly::app::Worker::Input::Held);
    if (!found || !*found || !found->value()) {
        // None, or a store that cannot be read: the writer meets it and says why.
        return tessaly::app::ReplaceAnswer::Yes;
    }
    const tessaly::store::ImageInfo& there = *found->value();
    QString detail = QStringLiteral("The file from the source folder takes its place.");
    if (there.size) {
        detail = QStringLiteral(
                     "The image there holds %1; the file from the source folder takes "
                     "its place.")
                     .arg(tessaly::app::SizeText(*there.size));
    }
    return window_.messages_.AskReplace(
        &window_,
        QStringLiteral("%1 already exists on the device. Replace it?")
            .arg(QString::fromStdString(there.name)),
        detail);
}

std::optional<tessaly::store::Resume> TransferAction::AskAboutInterrupted(
    const tessaly::store::Store& device, const QString& entry, const QString& image) {
    using tessaly::store::Resume;
    using tessaly::store::ResumeOffer;
    // Reading the device and the file's ends is the worker's.
    std::optional<tessaly::Result<ResumeOffer>> offer;
    window_.worker_.Run(
        [&] {
            offer = tessaly::store::OfferedResume(device.Folder(), PathOf(entry),
                                                  image.toStdString(), device.PartBytes());
        },
        tessaly::app::Worker::Input::Held);
    if (!offer || !*offer) {
        return Resume::Continue;  // the writer meets what could not be read, and says it
    }
    const ResumeOffer& found = offer->value();
    switch (found.kind) {
        case ResumeOffer::Kind::None:
            return Resume::Continue;
        case ResumeOffer::Kind::Continue:
            return window_.messages_.AskYesNo(
                       &window_,
                       QStringLiteral("Continue the interrupted transfer of %1 (%2 of %3 parts "
                                      "already on the device)?")
                           .arg(image)
                           .arg(found.run.wholeFiles)
                           .arg(found.run.fileCount))
                       ? Resume::Continue
                       : Resume::Restart;
        case ResumeOffer::Kind::OtherSource:
            if (window_.messages_.AskYesNo(
                    &window_,
                    QStringLiteral("An interrupted transfer of %1 on the device was of another "
                                   "file, or of this one before it changed. Start it over?")
                        .arg(image))) {
                return Resume::Restart;
            }
            return std::nullopt;
    }
    return Resume::Continue;
}

std::optional<std::string> TransferAction::CheckAgainstPublished(const QString& entry) {
    using tessaly::store::PublishedVerdict;
    tessaly::store::PublishedCheck check;
    tessaly::store::HashObserver quiet;
    window_.worker_.Run(
        [&] {
            check = tessaly::store::CheckPublishedChecksum(PathOf(entry), &window_.transfer_.stop,
                                                           quiet);
        },
        tessaly::app::Worker::Input::Taken);
    switch (check.verdict) {
        case PublishedVerdict::Unlisted:
        case PublishedVerdict::Stopped:
            return std::string();
        case PublishedVerdict::Matches:
            return check.published->hex;
        case PublishedVerdict::Damaged: {
            const bool anyway = window_.messages_.AskYesNo(
                &window_,
                QStringLiteral("The download %1 is damaged: its SHA-256 is %2, and %3 gives %4. "
                               "Store it anyway?")
                    .arg(entry, QString::fromStdString(check.hex),
                         QString::fromStdString(
                             tessaly::platform::Utf8FromPath(check.published->file)),
                         QString::fromStdString(check.published->hex)));
            return anyway ? std::optional<std::string>(std::string()) : std::nullopt;
        }
        case PublishedVerdict::Unreadable:
        case PublishedVerdict::NotRead:
            window_.Report(
                tessaly::app::IconFor(check.error ? check.error->kind : tessaly::ErrorKind::Other),
                entry + QStringLiteral(" was not stored:\n") +
                    (check.error ? tessaly::app::ErrorText(*check.error)
                                 : QStringLiteral("unknown reason")));
            return std::nullopt;
    }
    return std::string();
}

TransferAction::EntryEnd TransferAction::StoreEntry(const QString& entry,
                                                    const tessaly::store::Store& device,
                                                    bool tooLarge, bool& allWell,
                                                    const QStringList& storedBefore,
                                                    tessaly::store::Resume resume,
                                                    const std::string& expectedDigest) {
    if (tooLarge) {
        // Only part of it would fit in the chain's names: refused before anything is written,
        // and the rest of the run goes on.
        allWell = false;
        if (!window_.transfer_.stop) {
            window_.Refuse(
                entry + QStringLiteral(":\n") +
                QString::fromStdString(tessaly::store::TooLargeDetail(device.PartBytes())));
        }
        return EntryEnd::Next;
    }
    const tessaly::store::WriteResult result = RunWorker(device, resume, expectedDigest);
    using tessaly::store::WriteOutcome;
    const bool troubled = result.Outcome() != WriteOutcome::Complete || !result.notRemoved.empty();
    if (troubled && result.Outcome() != WriteOutcome::Stopped && window_.DeviceRemoved()) {
        window_.ReportRemoval(
            QStringLiteral("the transfer of %1").arg(window_.imageNameField->text()),
            tessaly::app::TransferKnown(result, window_.imageNameField->text(), storedBefore));
        return EntryEnd::Removed;
    }
    if (result.Outcome() == WriteOutcome::Failed || result.Outcome() == WriteOutcome::Refused) {
        const QString reason = result.error ? tessaly::app::ErrorText(*result.error)
                                            : QStringLiteral("unknown reason");
        window_.Report(
            tessaly::app::IconFor(result.error ? result.error->kind : tessaly::ErrorKind::Other),
            entry + QStringLiteral(" was not stored:\n") + reason + QStringLiteral("\n") +
                LeftText(result));
        return EntryEnd::EndRun;
    }
    if (!result.notRemoved.empty()) {
        // Its box is the run's last word: no "Ok Done" after it.
        allWell = false;
        window_.Report(
            tessaly::app::IconFor(result.notRemoved),
            entry + (result.Outcome() == WriteOutcome::Complete
                         ? QStringLiteral(" was stored, but a temporary file could not be "
                                          "removed:\n") +
                               tessaly::app::ErrorLines(result.notRemoved)
                         : QStringLiteral(" was not stored:\n") + LeftText(result)));
    }
    return EntryEnd::Next;
}

tessaly::store::WriteResult TransferAction::RunWorker(const tessaly::store::Store& device,
                                                      tessaly::store::Resume resume,
                                                      const std::string& expectedDigest) {
    // The run's total is measured again for each file: 100% of the run's bar.
    const std::uint64_t grandTotal =
        tessaly::store::PlanTransfer(PendingPaths(*window_.pendingList), device.PartBytes())
            .totalSize;
    PanelWriteObserver observer(window_, window_.transfer_.bytesBefore, grandTotal);
    const std::filesystem::path source = PathOf(window_.transfer_.sourcePath);
    tessaly::store::WriteResult result;
    // A file checked against its checksum file is compared again, as copied, before the commit.
    std::optional<tessaly::platform::Digest> digest;
    if (!expectedDigest.empty()) {
        auto begun = tessaly::platform::Digest::Begin(tessaly::platform::DigestAlgorithm::Sha256);
        if (begun) {
            digest = std::move(begun.value());
        }
    }
    tessaly::store::Store::TransferOptions options;
    options.digest = digest ? &*digest : nullptr;
    options.expectedDigest = digest ? expectedDigest : std::string();
    options.resume = resume;
    window_.worker_.Run(
        [&, store = device] {
            result = store.Transfer(source, observer, &window_.transfer_.stop, options);
        },
        tessaly::app::Worker::Input::Taken);
    return result;
}

}  // namespace tessaly::app
