#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/keep_awake.h"
#include "cli/output.h"
#include "platform/paths.h"
#include "store/reorder.h"
#include "store/sort.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

store::SortOrder StoreOrder(SortOrder order) {
    switch (order) {
        case SortOrder::Listing:
            return {store::SortOrder::By::Listing};
        case SortOrder::Ascending:
            return {store::SortOrder::By::Ascending};
        case SortOrder::Descending:
            return {store::SortOrder::By::Descending};
    }
    return {};
}

const char* OrderWord(SortOrder order) {
    switch (order) {
        case SortOrder::Listing:
            return "listing";
        case SortOrder::Ascending:
            return "ascending";
        case SortOrder::Descending:
            return "descending";
    }
    return "listing";
}

// Brings back what an interrupted sort left in its temporary folders, a line per file.
ExitCode SayRecovered(Output& out, const store::StrandedRecovery& recovery) {
    for (const auto& name : recovery.movedBack) {
        out.Say("moved back from an interrupted sort: " + name);
    }
    for (const auto& failure : recovery.notMovedBack) {
        out.Complain("left by an interrupted sort and not moved back: " + failure.Message());
    }
    for (const auto& failure : recovery.failures) {
        out.Complain(failure);
    }
    ExitCode code = Worse(FailedIfAny(recovery.notMovedBack), FailedIfAny(recovery.failures));
    if (recovery.notTaken) {
        out.Complain(*recovery.notTaken);
        code = Worse(code, ExitCode::Failed);
    }
    return code;
}

// A stop ends the moving out; whatever was out is back, or named.
void SayStopped(Output& out, const store::ReorderResult& result, std::size_t total,
                const std::filesystem::path& storeFolder) {
    std::string where = platform::Utf8FromPath(storeFolder);
    std::string text = "interrupted: the sort stopped after moving " +
                       std::to_string(result.movedOut) + " of " + std::to_string(total) +
                       " files out; ";
    if (result.notMovedBack.empty()) {
        out.Complain(text + "every file is back in " + where);
    } else {
        out.Complain(text + std::to_string(result.notMovedBack.size()) +
                     " of them are not back in " + where + " (named above)");
    }
}

}  // namespace

ExitCode RunSort(const Context& context, const SortOptions& options) {
    Output& out = context.output;
    std::optional<store::Store> store;
    if (auto code = OpenStore(out, options.device, store); code != ExitCode::Ok) {
        return code;
    }
    const auto& storeFolder = store->Folder();
    store::SortRun run(*store, StoreOrder(options.order));
    run.Prepare();
    const store::SortOutcome& outcome = run.Outcome();
    ExitCode recovered = SayRecovered(out, outcome.recovery);
    if (outcome.recovery.notTaken) {
        return recovered;  // nothing was done, for the reason just said
    }
    if (outcome.listError) {
        out.Complain(*outcome.listError);
        return Worse(ExitCode::Failed, recovered);
    }
    const std::vector<std::string>& names = outcome.names;
    if (names.empty()) {
        out.Say("nothing to sort in " + platform::Utf8FromPath(storeFolder));
        return context.StopRequested() ? ExitCode::Interrupted : recovered;
    }

    {
        const auto awake = KeepAwake("Sorting the images on the device");
        run.Rewrite(&context.stop);
    }
    const store::ReorderResult& result = *outcome.reorder;
    std::string tempFolder = platform::Utf8FromPath(result.tempFolder);
    if (result.error) {
        out.Complain(*result.error);
    }
    for (const auto& failure : result.notMovedOut) {
        out.Complain("not moved, it keeps its old place: " + failure.Message());
    }
    for (const auto& failure : result.notMovedBack) {
        out.Complain("not moved back, it stays in " + tempFolder + ": " + failure.Message());
    }
    if (result.stopped) {
        SayStopped(out, result, names.size(), storeFolder);
        return ExitCode::Interrupted;
    }
    if (result.KeepsNoDirectoryOrder()) {
        out.Complain(platform::Utf8FromPath(storeFolder) + ": its file system (" +
                     result.fileSystem +
                     ") does not keep a directory order: it orders the entries itself, so no order "
                     "can be written to it; `list` shows the order it holds");
    } else if (!result.orderKept) {
        // FAT puts an entry into the first gap that fits its name, so gaps left by deleted or
        // longer names can defeat the new order.
        out.Complain(platform::Utf8FromPath(storeFolder) +
                     ": the folder did not keep the new order (gaps between its entries); "
                     "`list` shows the order it holds now");
    }
    ExitCode code = recovered;
    if (result.Clean()) {
        if (!result.tempRemoved) {
            out.Note("the empty temporary folder " + tempFolder + " could not be removed");
        }
        out.Say("sorted " + std::to_string(names.size()) + " files of " +
                platform::Utf8FromPath(storeFolder) + " in " + OrderWord(options.order) + " order");
    } else {
        code = Worse(code, ExitCode::Failed);
    }
    if (context.StopRequested()) {
        // The stop came once every file was out, and moving back is never stopped.
        out.Complain("interrupted once every file had been moved out: " +
                     (result.notMovedBack.empty()
                          ? "every file is back in " + platform::Utf8FromPath(storeFolder)
                          : std::string("the files named above are not back")));
        code = ExitCode::Interrupted;
    }
    return code;
}

}  // namespace tessaly::cli
