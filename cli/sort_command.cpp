/*
 * Runs the sort command: opens the store, lets a store::SortRun recover and list, has it rewrite
 * the folder, and turns the outcome into messages and an exit code. The calls have a fixed order:
 * Prepare fills what is read first, and Rewrite must run before the reorder result is read.
 * Failures are reported before the closing sentences, since some of those refer back to files
 * "named above".
 */
#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/keep_awake.h"
#include "cli/output.h"
#include "cli/sort_words.h"
#include "store/reorder.h"
#include "store/sort.h"
#include "store/store.h"

namespace tessaly::cli {
namespace {

// Converts the command's SortOrder to the store's type of the same name; the store:: qualifier is
// what tells them apart here.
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

// Brings back what an interrupted sort left in its temporary folders, a line per file.
ExitCode SayRecovered(Output& out, const store::StrandedRecovery& recovery) {
    for (const auto& name : recovery.movedBack) {
        out.Say(MovedBackWords(name));
    }
    for (const auto& failure : recovery.notMovedBack) {
        out.Complain(LeftByInterruptedSortWords(failure));
    }
    for (const auto& failure : recovery.failures) {
        out.Complain(failure);
    }
    // One file left behind is enough to fail the recovery, however many others were moved back.
    ExitCode code = Worse(FailedIfAny(recovery.notMovedBack), FailedIfAny(recovery.failures));
    if (recovery.notTaken) {
        out.Complain(*recovery.notTaken);
        code = Worse(code, ExitCode::Failed);
    }
    return code;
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
    // Bound by reference before Rewrite runs: the later read of outcome.reorder relies on seeing
    // what Rewrite adds to the run's own outcome.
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
    // An empty list is no failure in itself: the exit code is that of the recovery, unless a stop
    // was asked for.
    if (names.empty()) {
        out.Say(NothingToSortWords(storeFolder));
        return context.StopRequested() ? ExitCode::Interrupted : recovered;
    }

    {
        // The result needs a name: an unnamed one would be destroyed at the end of this statement,
        // before Rewrite starts. The inner block ends its life as soon as the rewriting is over.
        const auto awake = KeepAwake("Sorting the images on the device");
        run.Rewrite(&context.stop);
    }
    // Dereferenced without a test, so this line must stay below Rewrite and below the early
    // returns.
    const store::ReorderResult& result = *outcome.reorder;
    if (result.error) {
        out.Complain(*result.error);
    }
    for (const auto& failure : result.notMovedOut) {
        out.Complain(NotMovedOutWords(failure));
    }
    for (const auto& failure : result.notMovedBack) {
        out.Complain(NotMovedBackWords(failure, result.tempFolder));
    }
    if (result.stopped) {
        // A stop ends the moving out; whatever was out is back, or named.
        out.Complain(StoppedWords(result, names.size(), storeFolder));
        return ExitCode::Interrupted;
    }
    // An order that was not kept is told here without touching the exit code; Clean() below
    // decides that.
    if (const std::string notKept = OrderNotKeptWords(result, storeFolder); !notKept.empty()) {
        out.Complain(notKept);
    }
    // Starts from the recovery's code, so files still stranded by an earlier sort make this run
    // fail even when its own sorting succeeds.
    ExitCode code = recovered;
    if (result.Clean()) {
        if (!result.tempRemoved) {
            out.Note(TempFolderStaysWords(result.tempFolder));
        }
        out.Say(SortedWords(names.size(), storeFolder, options.order));
    } else {
        code = Worse(code, ExitCode::Failed);
    }
    if (context.StopRequested()) {
        // The stop came once every file was out, and moving back is never stopped.
        out.Complain(StoppedOnceMovedOutWords(result, storeFolder));
        // Assigned rather than merged with Worse, so an interruption replaces even a Failed from
        // above. The "sorted" line may already have been printed by then.
        code = ExitCode::Interrupted;
    }
    return code;
}

}  // namespace tessaly::cli
