/*
 * Prints the checksums of images in a store, or checks images against a checksum file. RunHash
 * opens the store, sorts out which options go together and hands over to HashImages or
 * CheckImages. HashImages settles the names against the listing before it reads an image, then
 * takes one image at a time through HashOne. In CheckImages the store drives: it reports each
 * verdict to a CheckReport, whose counts help decide the exit code once the check has ended. Both
 * paths look for a stop request and a removed device before they call the result good.
 */
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/store_names.h"
#include "platform/paths.h"
#include "store/checksum_check.h"
#include "store/checksum_file.h"
#include "store/hash.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

// The most malformed lines named one by one; the rest are counted.
constexpr std::size_t kProblemsNamed = 20;

// Draws the reading of one image on the progress line under "hash movie.iso".
class HashProgress : public store::ChecksumCheckObserver {
  public:
    explicit HashProgress(ProgressLine& progress) : progress_(progress) {}

    // The label is only kept here. Measured draws with it once the size is known, so ImageBegun
    // must come first for each image.
    void ImageBegun(const std::string& image) override { label_ = "hash " + image; }
    void Measured(std::uint64_t total) override { progress_.Begin(label_, total); }
    void Progress(std::uint64_t done) override { progress_.Update(done); }

  private:
    ProgressLine& progress_;
    std::string label_;
};

// Gives the end of a "not found" message, starting with its own space, or nothing, so callers can
// append it without a test.
std::string AlreadySorting(const store::Store& store) {
    // A sort moves every file away for a moment: the image may be there all the same.
    return store.SortOrRepairRunning() ? " now: another program or window is sorting or "
                                         "repairing the store; try again when it has ended"
                                       : "";
}

// Each name as the listing spells it: on a store that ignores letter case, movie.iso names the
// stored Movie.iso, as it does for the device. A name the listing has not is kept as given.
std::vector<std::string> StoredNames(const std::vector<std::string>& names,
                                     const std::vector<store::StoredImage>& images) {
    std::vector<std::string> stored;
    for (const auto& name : names) {
        // An exact spelling wins wherever it stands: where case is ignored and MOVIE.iso is listed
        // before movie.iso, the name movie.iso first finds MOVIE.iso, then its exact match
        // replaces that and ends the search.
        const store::StoredImage* found = nullptr;
        for (const auto& image : images) {
            if (image.name == name) {
                found = &image;
                break;
            }
            // Of several names that match only by key, the first one listed is kept.
            if (found == nullptr && image.ignoreCase &&
                store::NameKey(image.name, true) == store::NameKey(name, true)) {
                found = &image;
            }
        }
        stored.push_back(found != nullptr ? found->name : name);
    }
    return stored;
}

// A device pulled out while its folder was read leaves an empty mount point, or a store that
// cannot be read: the images it listed or missed say nothing about the device, and that is said.
bool Unplugged(Output& out) {
    if (!out.DeviceGone()) {
        return false;
    }
    // With the device gone, Complain puts its message about the removal in place of these words,
    // or stays silent if it has given it already.
    out.Complain("the store can no longer be read");
    return true;
}

// Reads one image and prints its checksum line. Only that line goes out through Say; the other
// outcomes are complaints, so they do not mix with redirected checksums.
ExitCode HashOne(const Context& context, const store::Store& store, const std::string& name,
                 const HashOptions& options, HashProgress& observer, ProgressLine& progress) {
    Output& out = context.output;
    observer.ImageBegun(name);
    const store::HashResult result = store.Hash(name, options.algorithm, &context.stop, observer);
    // Ends the progress line before anything is printed, whatever the outcome.
    progress.Finish();
    switch (result.outcome) {
        case store::HashOutcome::Done:
            out.Say(store::ChecksumLine(result.hex, name));
            return ExitCode::Ok;
        case store::HashOutcome::Stopped:
            out.Complain("interrupted while reading " + name);
            return ExitCode::Interrupted;
        case store::HashOutcome::Incomplete:
            // An image that is not there gets a message built here, naming the folder searched;
            // other failures bring their own text.
            if (result.notInStore) {
                out.Complain(name + ": no such image in " + platform::Utf8FromPath(store.Folder()) +
                             AlreadySorting(store));
            } else {
                out.Complain(*result.error);
            }
            return ExitCode::Failed;
        case store::HashOutcome::Failed:
            out.Complain(*result.error);
            return ExitCode::Failed;
    }
    return ExitCode::Failed;
}

ExitCode HashImages(const Context& context, const store::Store& store, const HashOptions& options) {
    Output& out = context.output;
    std::vector<std::string> names = WithoutRepeats(options.images);
    // The names are tested before the store is listed, so one wrong name among several ends the
    // command with no image read.
    for (const auto& name : names) {
        if (!store::IsImageFileName(name)) {
            out.Complain(name +
                         ": not an image name; give the image's .iso name as `list` shows it");
            return ExitCode::Usage;
        }
    }
    std::vector<store::StoredImage> images;
    if (auto code = ListImages(out, store, images); code != ExitCode::Ok) {
        return code;
    }
    // No names given means the whole listing. An empty one prints no checksum and, with the device
    // still there, ends with Ok.
    if (names.empty()) {
        for (const auto& image : images) {
            names.push_back(image.name);
        }
    } else {
        // Different spellings can turn into one stored name: movie.iso and Movie.iso may both
        // become Movie.iso, so repeats are dropped a second time.
        names = WithoutRepeats(StoredNames(names, images));
    }
    ProgressLine progress(stderr, context.progressLine);
    HashProgress observer(progress);
    ExitCode code = ExitCode::Ok;
    for (const auto& name : names) {
        if (context.StopRequested()) {
            return ExitCode::Interrupted;
        }
        // A failed image does not end the loop: its code is carried along while the remaining
        // images are still read.
        code = Worse(code, HashOne(context, store, name, options, observer, progress));
        if (code == ExitCode::Interrupted) {
            return code;
        }
    }
    // Catches a request that came during the last image, after which the loop does not test again.
    if (context.StopRequested()) {
        return ExitCode::Interrupted;
    }
    // A removal noticed here turns even a run of good checksums into a failure.
    return Unplugged(out) ? ExitCode::Failed : code;
}

// Prints each line's verdict as `sha256sum -c` does, as soon as it is known.
class CheckReport : public HashProgress {
  public:
    // The base class draws on the same progress line that Judged ends through line_, so both are
    // given the one object.
    CheckReport(ProgressLine& progress, Output& out, const std::string& file, bool strict)
        : HashProgress(progress), line_(progress), out_(out), file_(file), strict_(strict) {}

    void Judged(const store::ImageVerdict& verdict) override {
        line_.Finish();
        const std::string& name = verdict.name;
        switch (verdict.verdict) {
            case store::Verdict::Ok:
                ++checked;
                out_.Say(name + ": OK");
                break;
            case store::Verdict::Failed:
                ++checked;
                ++failed;
                out_.Say(name + ": FAILED");
                break;
            // The verdict goes to the results and its reason to the errors; the line counts as
            // both checked and failed.
            case store::Verdict::Unchecked:
                ++checked;
                ++failed;
                out_.Say(name + ": FAILED open or read");
                out_.Complain(*verdict.error);
                break;
            case store::Verdict::NotOnDevice:
                // Not on a device that is gone is no news about it.
                if (out_.DeviceGone()) {
                    // The failure is counted without a verdict line, in strict mode or not.
                    ++failed;
                    break;
                }
                out_.Say(name + ": not on the device");
                if (strict_) {
                    ++failed;
                }
                break;
            case store::Verdict::OtherFile:
                // Without strict, a line for another kind of file passes silently and touches no
                // count.
                if (strict_) {
                    out_.Say(name + ": not an image, not checked");
                    ++failed;
                }
                break;
            case store::Verdict::NoName:
                out_.Complain(file_ + ": line " + std::to_string(verdict.line) +
                              ": a checksum without a file name");
                // Kept apart from failed: it stays out of the first number in the WARNING line but
                // still makes the check fail.
                ++malformed;
                break;
        }
    }

    int checked = 0;    // images read
    int failed = 0;     // lines that make the check fail
    int malformed = 0;  // lines that name nothing

  private:
    ProgressLine& line_;
    Output& out_;
    std::string file_;
    bool strict_;
};

ExitCode CheckImages(const Context& context, const store::Store& store,
                     const HashOptions& options) {
    Output& out = context.output;
    const std::string file = platform::Utf8FromPath(options.checkFile);
    auto list = store::ReadChecksumFile(options.checkFile, options.algorithm);
    if (!list) {
        out.Complain(list.error());
        return ExitCode::Failed;
    }
    const auto& problems = list.value().problems;
    for (std::size_t i = 0; i < problems.size() && i < kProblemsNamed; ++i) {
        out.Complain(file + ": line " + std::to_string(problems[i].line) + ": " + problems[i].text);
    }
    // With 25 problems, 20 are named above and this counts 5 more; with exactly 20 it says
    // nothing. The test also keeps the unsigned subtraction from wrapping.
    if (problems.size() > kProblemsNamed) {
        out.Complain(file + ": " + std::to_string(problems.size() - kProblemsNamed) +
                     " more lines that are no checksum lines");
    }
    ProgressLine progress(stderr, context.progressLine);
    CheckReport report(progress, out, file, options.strict);
    const store::ChecksumCheck check =
        store.CheckChecksums(list.value(), options.algorithm, &context.stop, report);
    // Judged ends the line at each verdict; this covers a check that ended between two of them.
    progress.Finish();
    // Tested before the counts are used, because those of a check cut short cover only part of the
    // list.
    if (check.stopped || context.StopRequested()) {
        out.Complain("interrupted: the check did not end");
        return ExitCode::Interrupted;
    }
    if (check.error) {
        out.Complain(*check.error);
        return ExitCode::Failed;
    }
    if (Unplugged(out)) {
        return ExitCode::Failed;
    }
    bool fails = report.failed > 0 || report.malformed > 0 || !problems.empty();
    if (report.failed > 0) {
        out.Complain("WARNING: " + std::to_string(report.failed) + " of " +
                     std::to_string(check.verdicts.size()) + " lines did not check out");
    }
    // Without strict, missing images do not count as failed, so a list whose images are all absent
    // would pass but for this test.
    if (report.checked == 0) {
        out.Complain(file + ": no image that it names is on the device" + AlreadySorting(store));
        fails = true;
    }
    return fails ? ExitCode::Failed : ExitCode::Ok;
}

}  // namespace

ExitCode RunHash(const Context& context, const HashOptions& options) {
    Output& out = context.output;
    std::optional<store::Store> store;
    // The store is dereferenced further down only because every other code returns here.
    if (auto code = OpenStore(out, options.device, store); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequirePlainNames(out, options.images); code != ExitCode::Ok) {
        return code;
    }
    if (!options.checkFile.empty()) {
        if (!options.images.empty()) {
            out.Complain("--check takes its image names from the checksum file: give no IMAGE");
            return ExitCode::Usage;
        }
        return CheckImages(context, *store, options);
    }
    // Refused instead of ignored, since HashImages does not look at strict.
    if (options.strict) {
        out.Complain("--strict goes with --check");
        return ExitCode::Usage;
    }
    return HashImages(context, *store, options);
}

}  // namespace tessaly::cli
