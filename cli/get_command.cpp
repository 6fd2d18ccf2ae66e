#include <algorithm>
#include <string>

#include "commands.h"
#include "device.h"
#include "interrupt.h"
#include "join.h"
#include "measure.h"
#include "naming.h"
#include "output.h"
#include "paths.h"
#include "progress.h"
#include "store_names.h"
#include "terminal.h"
#include "verify.h"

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

// Every name must be an image of the store, exactly as the listing spells it, before anything
// is copied.
ExitCode RequireStoredImages(const std::vector<std::string>& names,
                             const std::filesystem::path& storeFolder) {
    for (const auto& name : names) {
        if (!store::IsImageFileName(name)) {
            Complain(name + ": not an image name; give the image's .iso name as `list` shows it");
            return ExitCode::Usage;
        }
    }
    std::vector<store::StoredImage> images;
    if (auto code = ListImages(storeFolder, images); code != ExitCode::Ok) {
        return code;
    }
    for (const auto& name : names) {
        bool found =
            std::any_of(images.begin(), images.end(),
                        [&](const store::StoredImage& image) { return image.name == name; });
        if (!found) {
            Complain(name + ": no such image in " + platform::Utf8FromPath(storeFolder));
            return ExitCode::Failed;
        }
    }
    return ExitCode::Ok;
}

// The bytes the joined images will need: each image's own file and its part files.
Result<std::uint64_t> SpaceNeeded(const std::vector<std::string>& names,
                                  const std::filesystem::path& storeFolder) {
    std::uint64_t total = 0;
    for (const auto& name : names) {
        auto size = store::FileSizeOf(platform::JoinPath(storeFolder, name));
        if (!size) {
            return size.error();
        }
        total += size.value() + store::PartsTotalSize(storeFolder, name);
    }
    return total;
}

// Reads the joined file back and compares it with the stored files it was made from.
ExitCode VerifyJoined(const std::string& name, const std::filesystem::path& target,
                      const std::filesystem::path& storeFolder, int fileCount,
                      ProgressLine& progress) {
    std::vector<std::filesystem::path> storedFiles;
    for (int i = 0, k = 0; i < fileCount && k != store::PartIndexEnd;
         ++i, k = store::NextPartIndex(k)) {
        storedFiles.push_back(platform::JoinPath(storeFolder, store::PartName(name, k)));
    }
    auto result = CompareCopies({target}, storedFiles, StopFlag(), progress);
    progress.Finish();
    return ReportVerify(result, platform::Utf8FromPath(target),
                        "the file is complete but was not verified");
}

ExitCode JoinOne(const std::string& name, const GetOptions& options,
                 const std::filesystem::path& storeFolder, ProgressLine& progress) {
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
            Complain(*result.error);
            return ExitCode::Failed;
        case store::JoinOutcome::Complete:
            break;
    }
    Say("copied " + name + " to " + target + ": " + std::to_string(result.targetSize) + " bytes");
    if (!options.verify) {
        return ExitCode::Ok;
    }
    return VerifyJoined(name, request.target, storeFolder, result.fileCount, progress);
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
    auto storeFolder = StoreFolderOf(options.device);
    auto names = WithoutRepeats(options.images);
    if (auto code = RequireStoredImages(names, storeFolder); code != ExitCode::Ok) {
        return code;
    }
    auto needed = SpaceNeeded(names, storeFolder);
    if (!needed) {
        Complain(needed.error());
        return ExitCode::Failed;
    }
    if (auto code = CheckFreeSpace(options.targetFolder, needed.value()); code != ExitCode::Ok) {
        return code;
    }

    ProgressLine progress(stderr, StderrIsTerminal());
    ExitCode code = ExitCode::Ok;
    for (const auto& name : names) {
        if (StopRequested()) {
            return ExitCode::Interrupted;
        }
        code = Worse(code, JoinOne(name, options, storeFolder, progress));
        if (code == ExitCode::Interrupted) {
            return code;
        }
    }
    return StopRequested() ? ExitCode::Interrupted : code;
}

}  // namespace tessaly::cli
