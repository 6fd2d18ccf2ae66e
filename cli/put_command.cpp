#include <map>
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/verify.h"
#include "platform/paths.h"
#include "store/measure.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

struct Source {
    std::filesystem::path path;
    std::string name;  // the file name the store keeps
    std::uint64_t size = 0;
};

// Feeds the writer's reports into the progress line: the stored file begun, and bytes written.
class PutObserver : public store::WriteObserver {
  public:
    PutObserver(ProgressLine& progress, const Source& source)
        : progress_(progress), source_(source), files_(store::PartCount(source.size)) {}

    void FileBegun(int partCounter) override { progress_.Relabel(Label(partCounter)); }
    void Progress(std::uint64_t imageBytes) override { progress_.Update(imageBytes); }

    std::string Label(int partCounter) const {
        return "put " + source_.name + " [" + std::to_string(partCounter) + "/" +
               std::to_string(files_) + "]";
    }

  private:
    ProgressLine& progress_;
    const Source& source_;
    int files_;
};

// Measures every file before anything is written, so an unreadable one stops the run early.
Result<std::vector<Source>> MeasureSources(const std::vector<std::filesystem::path>& files) {
    std::vector<Source> sources;
    for (const auto& file : files) {
        auto size = store::FileSizeOf(file);
        if (!size) {
            return size.error();
        }
        sources.push_back({file, store::FileName(platform::Utf8FromPath(file)), size.value()});
    }
    return sources;
}

// Two files of one name would land on the same stored files, the second destroying the first.
// FAT compares names without regard to the case of A to Z, so the test does too.
bool NamesCollide(Output& out, const std::vector<Source>& sources) {
    std::map<std::string, const Source*> seen;
    for (const auto& source : sources) {
        auto [it, fresh] = seen.emplace(store::LowerAZ(source.name), &source);
        if (!fresh) {
            out.Complain(platform::Utf8FromPath(it->second->path) + " and " +
                         platform::Utf8FromPath(source.path) +
                         " would be stored under the same name; transfer them in separate runs");
            return true;
        }
    }
    return false;
}

ExitCode EnsureStore(Output& out, const store::Store& store) {
    if (auto made = store.Create(); !made) {
        out.Complain(made.error());
        return ExitCode::Failed;
    }
    return ExitCode::Ok;
}

// Reads each stored file back from the device and compares it with its slice of the source.
ExitCode VerifyStored(const Context& context, const Source& source, const store::Store& store,
                      const std::vector<std::string>& storedFiles, ProgressLine& progress) {
    VerifyProgress observer(
        progress, "verify " + (storedFiles.empty() ? std::string() : storedFiles.front()));
    auto result =
        store.VerifyTransfer(source.path, source.size, storedFiles, context.stop, observer);
    progress.Finish();
    return ReportVerify(context.output, result, source.name,
                        "the image is stored but was not verified");
}

ExitCode StoreOne(const Context& context, const Source& source, const PutOptions& options,
                  const store::Store& store, ProgressLine& progress) {
    Output& out = context.output;
    PutObserver observer(progress, source);
    progress.Begin(observer.Label(1), source.size);
    auto result = store.Transfer(source.path, observer, &context.stop);
    progress.Finish();

    switch (result.outcome) {
        case store::WriteOutcome::Stopped:
            out.Complain("interrupted: " + source.name + " was not stored; " +
                         store::LeftOnDevice(result));
            return ExitCode::Interrupted;
        case store::WriteOutcome::Failed:
        case store::WriteOutcome::Refused:
            out.Complain(*result.error);
            out.Complain(source.name + " was not stored; " + store::LeftOnDevice(result));
            return ExitCode::Failed;
        case store::WriteOutcome::Complete:
            break;
    }
    out.Say("stored " + source.name + ": " + std::to_string(result.storedFiles.size()) + " file" +
            (result.storedFiles.size() == 1 ? "" : "s") + ", " + std::to_string(result.imageSize) +
            " bytes");
    ExitCode code = ExitCode::Ok;
    for (const auto& left : result.notRemoved) {
        // The image is whole; the file is no image, and check --fix removes it.
        out.Complain("note: a temporary file could not be removed: " + left.Message());
    }
    if (options.verify) {
        code = Worse(code, VerifyStored(context, source, store, result.storedFiles, progress));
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
    auto measured = MeasureSources(options.files);
    if (!measured) {
        out.Complain(measured.error());
        return ExitCode::Failed;
    }
    const auto& sources = measured.value();
    if (NamesCollide(out, sources)) {
        return ExitCode::Usage;
    }
    if (auto code = EnsureStore(out, *store); code != ExitCode::Ok) {
        return code;
    }
    // An image too large for the device is refused by the writer without writing anything, so
    // it needs no space.
    std::uint64_t total = 0;
    for (const auto& source : sources) {
        if (source.size <= store::MaxImageSize()) {
            total += source.size;
        }
    }
    if (auto code = CheckFreeSpace(out, options.device, store->FreeBytes(), total);
        code != ExitCode::Ok) {
        return code;
    }

    ProgressLine progress(stderr, context.progressLine);
    ExitCode code = ExitCode::Ok;
    for (const auto& source : sources) {
        if (context.StopRequested()) {
            return ExitCode::Interrupted;
        }
        code = Worse(code, StoreOne(context, source, options, *store, progress));
        if (code == ExitCode::Interrupted) {
            return code;
        }
    }
    return context.StopRequested() ? ExitCode::Interrupted : code;
}

}  // namespace tessaly::cli
