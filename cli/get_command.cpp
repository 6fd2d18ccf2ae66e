/*
 * Copies images from the store into a folder, joining their part files. RunGet first checks the
 * device, the folder and the names, then plans the whole run and checks the free space, and only
 * then joins the images one after another. A wrong name ends the run before anything is written,
 * while an incomplete image or a clash of target names leaves out that image and makes the final
 * status at least Failed. JoinOne copies one image and, with --verify, compares the result; the
 * outcomes are merged with Worse.
 */
#include <algorithm>
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/keep_awake.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/remedy_words.h"
#include "cli/store_names.h"
#include "cli/verify.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "store/copy_back_plan.h"
#include "store/image_status.h"
#include "store/join.h"
#include "store/naming.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

// Carries the events of one join to the progress line. It holds the line by reference, so the line
// must outlive it; JoinOne makes a new observer for each image.
class GetObserver : public store::JoinObserver {
  public:
    GetObserver(ProgressLine& progress, std::string image)
        : progress_(progress), image_(std::move(image)) {}

    void Measured(int fileCount, std::uint64_t imageTotal) override {
        // The label starts at part 0, as in "get movie.iso [0/3]", until FileBegun replaces it
        // with the number of the file being read.
        progress_.Begin(Label(0, fileCount), imageTotal);
    }
    void FileBegun(int partCounter, int fileCount) override {
        progress_.Relabel(Label(partCounter, fileCount));
    }
    void Block(std::uint64_t targetSize) override { progress_.Update(targetSize); }

  private:
    std::string Label(int partCounter, int fileCount) const {
        return "get " + image_ + " [" + std::to_string(partCounter) + "/" +
               std::to_string(fileCount) + "]";
    }

    ProgressLine& progress_;
    std::string image_;
};

// Every name must be an image of the store, exactly as the listing spells it, before anything is
// copied. Plans the copy-back: an image that is not complete is left out and said, and the run
// then ends with Failed; the complete ones are copied.
ExitCode PlanImages(Output& out, const std::vector<std::string>& names, const store::Store& store,
                    store::CopyBackPlan& plan, ExitCode& leftOut) {
    for (const auto& name : names) {
        if (!store::IsImageFileName(name)) {
            out.Complain(name +
                         ": not an image name; give the image's .iso name as `list` shows it");
            return ExitCode::Usage;
        }
    }
    plan = store::PlanCopyBack(store, names);
    // This pass returns at the first entry with an error or without an image, so the loop after
    // it, and later PlanTargetFiles, can dereference planned.image.
    for (const store::PlannedImage& planned : plan.images) {
        if (planned.error) {
            out.Complain(*planned.error);
            return ExitCode::Failed;
        }
        if (!planned.image) {
            return NoSuchImage(out, store, planned.name);
        }
    }
    for (const store::PlannedImage& planned : plan.images) {
        if (!planned.Copied()) {
            const store::ImageInfo& image = *planned.image;
            // The remedy shown is that of the first problem. The list is tested first because
            // front() on an empty vector is undefined.
            out.Complain(planned.name + " is not complete, so it is not copied: " +
                         WithRemedy(image.Problem(), image.problems.empty()
                                                         ? store::Remedy::None
                                                         : image.problems.front().remedy));
            // The failure goes into leftOut and not into the return value, since a returned code
            // other than Ok makes RunGet stop. The loop goes on, so each incomplete image is
            // named.
            leftOut = ExitCode::Failed;
        }
    }
    return ExitCode::Ok;
}

// Reads the joined file back, through the file the join wrote and kept open, and compares it with
// the stored files it was made from, kept open as well.
ExitCode VerifyJoined(const Context& context, store::JoinResult& joined,
                      const std::filesystem::path& target, const store::Store& store,
                      ProgressLine& progress) {
    VerifyProgress observer(progress, "verify " + platform::Utf8FromPath(target.filename()));
    auto result = store.VerifyJoin(joined, target, context.stop, observer);
    // The progress line is ended before the result is reported, so that the two do not mix on the
    // terminal.
    progress.Finish();
    return ReportVerify(context.output, result, platform::Utf8FromPath(target),
                        "the file is complete but was not verified");
}

// What became of the partial file of a join that did not complete.
std::string PartialWords(const store::JoinResult& result) {
    if (result.partialLeft) {
        return "the partial copy could not be removed: " + result.partialLeft->Message();
    }
    return "the partial copy was removed";
}

// Maps the outcome of one join to messages and an exit code. Only a complete join goes past the
// switch, to the "copied" line and the optional verification.
ExitCode JoinOne(const Context& context, const store::ImageInfo& image, const GetOptions& options,
                 const store::Store& store, ProgressLine& progress) {
    Output& out = context.output;
    const std::string& name = image.name;
    auto targetPath = platform::JoinPath(options.targetFolder, name);
    GetObserver observer(progress, name);
    // The join is told about --verify in advance because the comparison later reads through the
    // files that the join kept open.
    auto result = store.Join(name, targetPath, observer, &context.stop, options.verify);
    progress.Finish();
    std::string target = platform::Utf8FromPath(targetPath);
    switch (result.outcome) {
        case store::JoinOutcome::Stopped:
            out.Complain("interrupted: " + name + " was not copied; " + PartialWords(result));
            return ExitCode::Interrupted;
        case store::JoinOutcome::Failed:
            out.Complain(*result.error);
            // A failed join mentions the partial copy only if it could not be removed, whereas an
            // interrupted one says what became of it in either case.
            out.Complain(name + " was not copied to " + target +
                         (result.partialLeft ? "; " + PartialWords(result) : std::string()));
            return ExitCode::Failed;
        case store::JoinOutcome::Refused:
        case store::JoinOutcome::Incomplete:
            out.Complain(*result.error);
            return ExitCode::Failed;
        case store::JoinOutcome::Complete:
            break;
    }
    // Said before the verification, so a failed comparison is reported after this line and does
    // not take it back.
    out.Say("copied " + name + " to " + target + ": " + std::to_string(result.targetSize) +
            " bytes");
    if (!options.verify) {
        return ExitCode::Ok;
    }
    return VerifyJoined(context, result, targetPath, store, progress);
}

// In a target folder that ignores letter case, an image whose name differs from an earlier one's
// only in case would replace that copy under one name: it is left out and said.
ExitCode PlanTargetFiles(Output& out, const std::filesystem::path& folder,
                         store::CopyBackPlan& plan) {
    store::PlanTargets(plan, folder);
    ExitCode code = ExitCode::Ok;
    for (const store::PlannedImage& planned : plan.images) {
        // An entry that refers to its own name gets no message here. Only a different spelling
        // does, such as Movie.iso after movie.iso.
        if (planned.sameFileAs && *planned.sameFileAs != planned.image->name) {
            out.Complain(planned.image->name + " is not copied: " + platform::Utf8FromPath(folder) +
                         " ignores letter case, so its copy would replace the copy of " +
                         *planned.sameFileAs + " made by this run");
            code = ExitCode::Failed;
        }
    }
    return code;
}

}  // namespace

// Two kinds of status run through this function: a code returned by a check ends the run at once,
// while the one in code collects failures that leave the other images to be copied.
ExitCode RunGet(const Context& context, const GetOptions& options) {
    Output& out = context.output;
    std::optional<store::Store> store;
    if (auto code = OpenStore(out, options.device, store); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequireFolder(out, options.targetFolder, "folder"); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequirePlainNames(out, options.images); code != ExitCode::Ok) {
        return code;
    }
    auto names = WithoutRepeats(options.images);
    store::CopyBackPlan plan;
    ExitCode code = ExitCode::Ok;
    if (auto planned = PlanImages(out, names, *store, plan, code); planned != ExitCode::Ok) {
        return planned;
    }
    code = Worse(code, PlanTargetFiles(out, options.targetFolder, plan));
    if (auto room = CheckFreeSpace(out, options.targetFolder,
                                   platform::FreeBytes(options.targetFolder), plan.roomNeeded);
        room != ExitCode::Ok) {
        return room;
    }

    ProgressLine progress(stderr, context.progressLine);
    // The result is held in a named variable so that it lives until the function returns; an
    // unnamed temporary would be destroyed at the end of this line.
    const auto awake = KeepAwake("Copying images back from the device");
    for (const store::PlannedImage& planned : plan.images) {
        // Images that planning left out are skipped.
        if (!planned.Joined()) {
            continue;
        }
        // Asked before each image, so a stop that comes between two images does not start another
        // join.
        if (context.StopRequested()) {
            return ExitCode::Interrupted;
        }
        // A failed image does not end the loop, and a later success does not hide it: Failed
        // followed by Ok stays Failed.
        code = Worse(code, JoinOne(context, *planned.image, options, *store, progress));
        if (code == ExitCode::Interrupted) {
            return code;
        }
    }
    // A stop can also arrive while the last image is being finished, after which the loop does not
    // ask again. The run then ends as Interrupted even if each image was copied.
    return context.StopRequested() ? ExitCode::Interrupted : code;
}

}  // namespace tessaly::cli
