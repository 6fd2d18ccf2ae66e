#include <algorithm>
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/store_names.h"
#include "cli/terminal.h"
#include "cli/verify.h"
#include "platform/paths.h"
#include "store/image_status.h"
#include "store/join.h"
#include "store/library.h"
#include "store/measure.h"
#include "store/naming.h"

namespace tessaly::cli {
namespace {

class GetObserver : public store::JoinObserver {
  public:
    GetObserver(ProgressLine& progress, std::string image)
        : progress_(progress), image_(std::move(image)) {}

    void Measured(int fileCount, std::uint64_t imageTotal) override {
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

// Every name must be a complete image of the store, exactly as the listing spells it, before
// anything is copied. Gives each image as the status rule describes it.
ExitCode RequireCompleteImages(const std::vector<std::string>& names,
                               const std::filesystem::path& storeFolder,
                               std::vector<store::ImageInfo>& images) {
    for (const auto& name : names) {
        if (!store::IsImageFileName(name)) {
            Complain(name + ": not an image name; give the image's .iso name as `list` shows it");
            return ExitCode::Usage;
        }
    }
    for (const auto& name : names) {
        auto found = store::FindImage(storeFolder, name);
        if (!found) {
            Complain(found.error());
            return ExitCode::Failed;
        }
        if (!found.value()) {
            Complain(name + ": no such image in " + platform::Utf8FromPath(storeFolder));
            return ExitCode::Failed;
        }
        if (found.value()->status != store::ImageStatus::Complete) {
            Complain(name + " is not complete, so nothing was copied: " + found.value()->Problem());
            return ExitCode::Failed;
        }
        images.push_back(std::move(*found.value()));
    }
    return ExitCode::Ok;
}

// Reads the joined file back and compares it with the stored files it was made from.
ExitCode VerifyJoined(const store::ImageInfo& image, const std::filesystem::path& target,
                      const std::filesystem::path& storeFolder, ProgressLine& progress) {
    std::vector<std::filesystem::path> storedFiles;
    for (const auto& name : image.chain) {
        storedFiles.push_back(platform::JoinPath(storeFolder, name));
    }
    auto result = CompareCopies({target}, storedFiles, StopFlag(), progress);
    progress.Finish();
    return ReportVerify(result, platform::Utf8FromPath(target),
                        "the file is complete but was not verified");
}

ExitCode JoinOne(const store::ImageInfo& image, const GetOptions& options,
                 const std::filesystem::path& storeFolder, ProgressLine& progress) {
    const std::string& name = image.name;
    store::JoinRequest request;
    request.storeFolder = storeFolder;
    request.image = name;
    request.target = platform::JoinPath(options.targetFolder, name);
    request.stop = &StopFlag();
    GetObserver observer(progress, name);
    auto result = store::JoinImage(request, observer);
    progress.Finish();
    std::string target = platform::Utf8FromPath(request.target);
    switch (result.outcome) {
        case store::JoinOutcome::Stopped:
            Complain("interrupted: " + name + " was not copied; the partial copy was removed");
            return ExitCode::Interrupted;
        case store::JoinOutcome::Failed:
            Complain(*result.error);
            Complain(name + " was not copied to " + target);
            return ExitCode::Failed;
        case store::JoinOutcome::Refused:
        case store::JoinOutcome::Incomplete:
            Complain(*result.error);
            return ExitCode::Failed;
        case store::JoinOutcome::Complete:
            break;
    }
    Say("copied " + name + " to " + target + ": " + std::to_string(result.targetSize) + " bytes");
    if (!options.verify) {
        return ExitCode::Ok;
    }
    return VerifyJoined(image, request.target, storeFolder, progress);
}

}  // namespace

ExitCode RunGet(const GetOptions& options) {
    if (auto code = RequireFolder(options.device, "device"); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequireFolder(options.targetFolder, "folder"); code != ExitCode::Ok) {
        return code;
    }
    if (auto code = RequirePlainNames(options.images); code != ExitCode::Ok) {
        return code;
    }
    auto storeFolder = store::StoreFolderOf(options.device);
    auto names = WithoutRepeats(options.images);
    std::vector<store::ImageInfo> images;
    if (auto code = RequireCompleteImages(names, storeFolder, images); code != ExitCode::Ok) {
        return code;
    }
    std::uint64_t needed = 0;
    for (const auto& image : images) {
        needed += image.size.value_or(0);
    }
    if (auto code = CheckFreeSpace(options.targetFolder, needed); code != ExitCode::Ok) {
        return code;
    }

    ProgressLine progress(stderr, StderrIsTerminal());
    ExitCode code = ExitCode::Ok;
    for (const auto& image : images) {
        if (StopRequested()) {
            return ExitCode::Interrupted;
        }
        code = Worse(code, JoinOne(image, options, storeFolder, progress));
        if (code == ExitCode::Interrupted) {
            return code;
        }
    }
    return StopRequested() ? ExitCode::Interrupted : code;
}

}  // namespace tessaly::cli
