#include <algorithm>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/keep_awake.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/remedy_words.h"
#include "cli/verify.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "store/checksum_file.h"
#include "store/hash.h"
#include "store/interrupted.h"
#include "store/measure.h"
#include "store/naming.h"
#include "store/published_check.h"
#include "store/split_writer.h"
#include "store/store.h"
#include "store/transfer_plan.h"

namespace tessaly::cli {
namespace {}  // namespace

std::string ContinuingText(const std::string& image, int wholeFiles, int fileCount,
                           std::uint64_t moreBytes) {
    std::string text = "continuing " + image + ": " + std::to_string(wholeFiles) + " of " +
                       std::to_string(fileCount) + " part" + (fileCount == 1 ? "" : "s");
    if (moreBytes > 0) {
        text += " and " + std::to_string(moreBytes) + " more bytes";
    }
    return text + " already on the device";
}

namespace {

// What the run left on the device, with what mends it.
std::string LeftWords(const store::WriteResult& result) {
    auto left = store::LeftOnDevice(result);
    return WithRemedy(std::move(left.text), left.remedy);
}

using Source = store::PlannedSource;

// Feeds the writer's reports into the progress line: the stored file begun, and bytes written.
class PutObserver : public store::WriteObserver {
  public:
    PutObserver(Output& out, ProgressLine& progress, const Source& source)
        : out_(out), progress_(progress), source_(source), files_(source.parts) {}

    void FileBegun(int partCounter) override { progress_.Relabel(Label(partCounter)); }
    void Progress(std::uint64_t imageBytes) override { progress_.Update(imageBytes); }
    // Said on its own line; the progress line then goes on from the bytes kept.
    void Continued(std::uint64_t keptBytes, int wholeFiles, std::uint64_t partialBytes) override {
        progress_.Finish();
        out_.Say(ContinuingText(source_.name, wholeFiles, files_, partialBytes));
        progress_.Begin(Label(std::min(wholeFiles + 1, files_)), source_.size);
        progress_.Update(keptBytes);
    }

    // The second of three planned parts of Movie.iso reads "put Movie.iso [2/3]".
    std::string Label(int partCounter) const {
        return "put " + source_.name + " [" + std::to_string(partCounter) + "/" +
               std::to_string(files_) + "]";
    }

  private:
    Output& out_;
    ProgressLine& progress_;
    const Source& source_;
    int files_;
};

ExitCode EnsureStore(Output& out, const store::Store& store) {
    if (auto made = store.Create(); !made) {
        out.Complain(made.error());
        return ExitCode::Failed;
    }
    return ExitCode::Ok;
}

// Reads each stored file back from the device and compares it with its slice of the source: the
// files this run wrote and read, kept open, never what their names may stand for by now.
ExitCode VerifyStored(const Context& context, const Source& source, const store::Store& store,
                      const store::WriteResult& written, ProgressLine& progress) {
    VerifyProgress observer(
        progress,
        "verify " + (written.storedFiles.empty() ? std::string() : written.storedFiles.front()));
    auto result = store.VerifyWritten(written, context.stop, observer);
    progress.Finish();
    return ReportVerify(context.output, result, source.name,
                        "the image is stored but was not verified");
}

// Draws the check of a source against its checksum file on the progress line.
class SourceCheckProgress : public store::HashObserver {
  public:
    SourceCheckProgress(ProgressLine& progress, std::string label)
        : progress_(progress), label_(std::move(label)) {}

    // The line can begin only here, where the total becomes known. If hashing ends before this
    // call, no line is active and the caller's Finish does nothing.
    void Measured(std::uint64_t total) override { progress_.Begin(label_, total); }
    void Progress(std::uint64_t done) override { progress_.Update(done); }

  private:
    ProgressLine& progress_;
    std::string label_;
};

// Before anything is written: a source that a checksum file beside it lists must have that
// SHA-256. Gives the published checksum when there is one to compare the copy with, or an exit
// code when the source must not be stored.
ExitCode CheckPublished(const Context& context, const Source& source, const PutOptions& options,
                        ProgressLine& progress,
                        std::optional<store::PublishedChecksum>& published) {
    Output& out = context.output;
    SourceCheckProgress observer(progress, "check " + source.name);
    const store::PublishedCheck check =
        store::CheckPublishedChecksum(source.path, &context.stop, observer);
    progress.Finish();
    switch (check.verdict) {
        case store::PublishedVerdict::Unlisted:
            return ExitCode::Ok;
        case store::PublishedVerdict::Unreadable:
            if (options.force) {
                out.Complain("note: " + check.error->Message() + "; " + source.name +
                             " is stored unchecked (--force)");
                return ExitCode::Ok;
            }
            out.Complain(*check.error);
            out.Complain(source.name +
                         " was not stored: its checksum file cannot be taken (--force stores it "
                         "unchecked)");
            return ExitCode::Failed;
        case store::PublishedVerdict::Stopped:
            out.Complain("interrupted: " + source.name + " was not stored");
            return ExitCode::Interrupted;
        case store::PublishedVerdict::NotRead:
            out.Complain(*check.error);
            out.Complain(source.name + " was not stored");
            return ExitCode::Failed;
        case store::PublishedVerdict::Matches:
        case store::PublishedVerdict::Damaged:
            break;
    }
    const store::PublishedChecksum& listedIn = *check.published;
    const std::string listed =
        platform::Utf8FromPath(listedIn.file) + " line " + std::to_string(listedIn.line);
    if (check.verdict == store::PublishedVerdict::Matches) {
        published = listedIn;
        out.Note(source.name + ": OK against " + listed);
        return ExitCode::Ok;
    }
    const std::string damaged = source.name + ": the download is damaged: its SHA-256 is " +
                                check.hex + ", and " + listed + " gives " + listedIn.hex;
    if (options.force) {
        // Stored unchecked: the copy has no digest of the checksum file's to match.
        out.Complain(damaged + "; stored all the same (--force)");
        return ExitCode::Ok;
    }
    out.Complain(damaged);
    out.Complain(source.name + " was not stored (--force stores it all the same)");
    return ExitCode::Failed;
}

ExitCode StoreOne(const Context& context, const Source& source, const PutOptions& options,
                  const store::Store& store, ProgressLine& progress) {
    Output& out = context.output;
    std::optional<store::PublishedChecksum> published;
    if (auto code = CheckPublished(context, source, options, progress, published);
        code != ExitCode::Ok) {
        return code;
    }
    // The digest rides along with the copy: no second read of the source.
    std::optional<platform::Digest> digest;
    if (options.sha256 || published) {
        auto begun = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
        if (!begun) {
            out.Complain(begun.error());
            out.Complain(source.name + " was not stored");
            return ExitCode::Failed;
        }
        digest = std::move(begun.value());
    }
    PutObserver observer(out, progress, source);
    progress.Begin(observer.Label(1), source.size);
    store::Store::TransferOptions transfer;
    transfer.digest = digest ? &*digest : nullptr;
    // Checked before the commit: a source changed since its check is not stored.
    transfer.expectedDigest = published ? published->hex : std::string();
    transfer.keepForVerify = options.verify;
    transfer.resume = options.restart ? store::Resume::Restart : store::Resume::Continue;
    auto result = store.Transfer(source.path, observer, &context.stop, transfer);
    progress.Finish();

    switch (result.Outcome()) {
        case store::WriteOutcome::Stopped:
            out.Complain("interrupted: " + source.name + " was not stored; " + LeftWords(result));
            return ExitCode::Interrupted;
        case store::WriteOutcome::Failed:
        case store::WriteOutcome::Refused:
            out.Complain(*result.error);
            out.Complain(source.name + " was not stored; " + LeftWords(result));
            return ExitCode::Failed;
        case store::WriteOutcome::Complete:
            break;
    }
    out.Say("stored " + source.name + ": " + std::to_string(result.storedFiles.size()) + " file" +
            (result.storedFiles.size() == 1 ? "" : "s") + ", " + std::to_string(result.imageSize) +
            " bytes");
    ExitCode code = ExitCode::Ok;
    if (options.sha256) {
        out.Say(store::ChecksumLine(result.digest, source.name));
    }
    for (const auto& left : result.notRemoved) {
        // The image is whole; the file is no image, and check --fix removes it.
        out.Complain("note: a temporary file could not be removed: " + left.Message());
    }
    if (options.verify) {
        code = Worse(code, VerifyStored(context, source, store, result, progress));
    }
    return code;
}

}  // namespace

ExitCode RunPut(const Context& context, const PutOptions& options) {
    Output& out = context.output;
    std::optional<store::Store> store;
    if (auto code = OpenStore(out, options.device, store); code != ExitCode::Ok) {
        return code;
    }
    out.WatchDevice(options.device,
                    "a transfer that had begun to put its files in place is completed by `check "
                    "--fix` or the next transfer of it, what any other wrote is removed, and an "
                    "image stored before under its name stays whole until then");
    // Every file is measured before anything is written, so an unreadable one stops the run early.
    const store::TransferPlan plan = store::PlanTransfer(options.files);
    if (const auto* unmeasured = plan.Unmeasured()) {
        out.Complain(*unmeasured->error);
        return ExitCode::Failed;
    }
    // One name, one meaning: a name that the listing, rm or check would not take for the image
    // is refused before anything is written.
    if (const auto* misnamed = plan.Misnamed()) {
        out.Complain(platform::Utf8FromPath(misnamed->path) + ": " +
                     store::ImageNameFaultText(misnamed->nameFault) + "; nothing was stored");
        return ExitCode::Usage;
    }
    // FAT compares names without regard to the case of A to Z: the second file would destroy
    // what the first stored.
    if (plan.sameName) {
        out.Complain(platform::Utf8FromPath(plan.sources[plan.sameName->first].path) + " and " +
                     platform::Utf8FromPath(plan.sources[plan.sameName->second].path) +
                     " would be stored under the same name; transfer them in separate runs");
        return ExitCode::Usage;
    }
    const auto& sources = plan.sources;
    if (auto code = EnsureStore(out, *store); code != ExitCode::Ok) {
        return code;
    }
    // One too large for a chain is never stored, whatever the room: named as such, and the room
    // asked is that of the others, as the window asks it.
    ExitCode refused = ExitCode::Ok;
    for (const Source* source : plan.TooLarge()) {
        out.Complain(platform::Utf8FromPath(source->path) + ": " + store::TooLargeDetail());
        out.Complain(source->name + " was not stored; nothing was written to the device");
        refused = ExitCode::Failed;
    }
    // A transfer that goes on from an interrupted one needs room only for what is missing; the
    // runs it does not go on from take room that a discard gives back.
    std::uint64_t needed = plan.roomNeeded;
    std::vector<store::InterruptedRun> others;
    if (auto entries = platform::ReadFolder(store->Folder())) {
        others = store::InterruptedRuns(store->Folder(), entries.value(), store->PartBytes());
    }
    for (const auto& source : sources) {
        if (source.tooLarge || options.restart) {
            continue;
        }
        auto offer =
            store::OfferedResume(store->Folder(), source.path, source.name, store->PartBytes());
        if (offer && offer.value().kind == store::ResumeOffer::Kind::Continue) {
            needed -= std::min(needed, offer.value().run.keptBytes);
            std::erase_if(others, [&](const store::InterruptedRun& run) {
                return run.record == offer.value().run.record;
            });
        }
    }
    if (auto code = CheckFreeSpace(out, options.device, store->FreeBytes(), needed);
        code != ExitCode::Ok) {
        for (const auto& run : others) {
            out.Complain("an interrupted transfer of " + run.image + " takes " +
                         std::to_string(run.roomTaken) + " bytes (" + FormatBytes(run.roomTaken) +
                         "); `check --fix --discard` removes it");
        }
        return code;
    }

    ProgressLine progress(stderr, context.progressLine);
    ExitCode code = refused;
    {
        const auto awake = KeepAwake("Transferring images to the device");
        for (const auto& source : sources) {
            if (context.StopRequested()) {
                return ExitCode::Interrupted;
            }
            if (source.tooLarge) {
                continue;  // said above
            }
            code = Worse(code, StoreOne(context, source, options, *store, progress));
            if (code == ExitCode::Interrupted) {
                return code;
            }
        }
    }
    if (context.StopRequested()) {
        return ExitCode::Interrupted;
    }
    if (options.eject) {
        if (code != ExitCode::Ok) {
            out.Complain("the device was not ejected, as not every image was stored whole");
            return code;
        }
        return EjectAfterWork(out, options.device);
    }
    return code;
}

}  // namespace tessaly::cli
