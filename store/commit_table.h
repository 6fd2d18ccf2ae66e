#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/result.h"

// The commit of a transfer as a state machine: every step it takes, in the order it takes them,
// what the store holds when a run stops just before that step (killed, or the device gone), and
// what recovery (the next transfer of the name, or check --fix) then does. The code that takes
// the steps is store/internal/commit.cpp; the journal's format is store/internal/journal.h.
//
// The table is for a commit that changes entries of the store (it replaces an earlier image, or
// meets files of its names): its steps are written down first. A commit that only adds names takes
// no journal and only the steps from RenamePart on (and, failing, the undo's removals): killed, it
// leaves new parts without their own file, orphans that the next transfer of the name replaces,
// and no image that looks whole. Recovery takes the forward steps again from the journal, skipping
// those already taken, with no hook.
//
// Wherever the earlier own file comes back under its name (MoveEarlierOwnBack, FinishUndo, or a
// journal whose new files are gone), the files the journal says the earlier image had are looked
// for first; when one is gone, a durable record of it (CutRecord, store/internal/journal.h) comes
// before the rename, so the image is listed incomplete rather than as a shorter chain.
namespace tessaly::store {

enum class CommitStep : std::uint8_t {
    // Forward, in the writer's run.
    WriteJournal,
    MoveEarlierOwnAside,
    RemoveStale,
    FlushBeforeParts,
    RenamePart,
    FlushAfterParts,
    RemoveBrokenAside,
    PlaceOwn,
    FlushAfterOwn,
    RemoveAside,
    RemoveJournal,
    // Back, after a stop or a failure of the run.
    MarkUndo,
    MoveEarlierOwnBack,
    RemoveRenamed,
    RemoveUndoneJournal,
    RemoveTemps,
};

// What a step does to the store's folder.
enum class StepOperation : std::uint8_t { CreateJournal, Rename, Remove, FlushFolder };

// The kinds of name a step works on (see transfer_names.h for the temporary ones).
enum class StepName : std::uint8_t {
    None,
    Chain,        // a name of the image's chain, new or earlier
    OwnTemp,      // the new own file's temporary name (position 1)
    PartTemp,     // a new part's temporary name (positions 2 and on)
    Aside,        // the earlier own file's temporary name
    Journal,      // the journal of steps to complete
    UndoJournal,  // the journal of a run that is undoing its steps
    AnyJournal,   // either journal
    AnyTemp,      // a temporary file of the new image
};

// What recovery does with what a run stopped before a step leaves.
enum class Recovery : std::uint8_t {
    RemoveLeftovers,  // no journal: the run's temporary files and lock go, the earlier image stays
    Complete,         // the journal's steps are completed: the new image is stored
    FinishUndo,       // the undo journal's steps are undone: the earlier image comes back
};

struct CommitStage {
    CommitStep step;
    std::string_view name;
    StepOperation operation;
    StepName from;             // the name it creates, renames or removes
    StepName to;               // a rename's new name
    bool endsWithFolderFlush;  // the step flushes the folder itself once its file work is done
    std::string_view before;   // what the store holds just before the step is taken
    Recovery recovery;         // what recovery does from there
};

// clang-format off
inline constexpr std::array<CommitStage, 16> CommitTable{{
    {CommitStep::WriteJournal, "WriteJournal", StepOperation::CreateJournal, StepName::Journal, StepName::None, true,
     "the earlier image whole; every new file written and flushed under its temporary name",
     Recovery::RemoveLeftovers},
    {CommitStep::MoveEarlierOwnAside, "MoveEarlierOwnAside", StepOperation::Rename, StepName::Chain, StepName::Aside, false,
     "the journal, flushed with its folder entry (a journal cut short by a kill is removed)",
     Recovery::Complete},
    {CommitStep::RemoveStale, "RemoveStale", StepOperation::Remove, StepName::Chain, StepName::None, false,
     "the earlier own file aside (so the earlier image is not listed whole), stale files going",
     Recovery::Complete},
    {CommitStep::FlushBeforeParts, "FlushBeforeParts", StepOperation::FlushFolder, StepName::None, StepName::None, false,
     "the earlier chain's files beyond the new chain gone, maybe not yet on the device",
     Recovery::Complete},
    {CommitStep::RenamePart, "RenamePart", StepOperation::Rename, StepName::PartTemp, StepName::Chain, false,
     "new parts taking their chain names, from the last; the new own file still temporary",
     Recovery::Complete},
    {CommitStep::FlushAfterParts, "FlushAfterParts", StepOperation::FlushFolder, StepName::None, StepName::None, false,
     "every new part under its chain name, maybe not yet on the device",
     Recovery::Complete},
    {CommitStep::RemoveBrokenAside, "RemoveBrokenAside", StepOperation::Remove, StepName::Aside, StepName::None, false,
     "an earlier own file aside whose chain lost a file: it cannot come back whole",
     Recovery::Complete},
    {CommitStep::PlaceOwn, "PlaceOwn", StepOperation::Rename, StepName::OwnTemp, StepName::Chain, false,
     "the new parts in place; the new own file under its temporary name, so no image is whole",
     Recovery::Complete},
    {CommitStep::FlushAfterOwn, "FlushAfterOwn", StepOperation::FlushFolder, StepName::None, StepName::None, false,
     "the new image whole under its names, maybe not yet on the device",
     Recovery::Complete},
    {CommitStep::RemoveAside, "RemoveAside", StepOperation::Remove, StepName::Aside, StepName::None, false,
     "the new image whole and flushed; the earlier own file maybe still aside",
     Recovery::Complete},
    {CommitStep::RemoveJournal, "RemoveJournal", StepOperation::Remove, StepName::Journal, StepName::None, true,
     "the new image stored; only its journal (and the name's lock) left",
     Recovery::Complete},
    {CommitStep::MarkUndo, "MarkUndo", StepOperation::Rename, StepName::Journal, StepName::UndoJournal, true,
     "a run that failed before the earlier image lost a file, its journal not yet marked",
     Recovery::Complete},
    {CommitStep::MoveEarlierOwnBack, "MoveEarlierOwnBack", StepOperation::Rename, StepName::Aside, StepName::Chain, false,
     "the undo journal; the earlier own file maybe still aside",
     Recovery::FinishUndo},
    {CommitStep::RemoveRenamed, "RemoveRenamed", StepOperation::Remove, StepName::Chain, StepName::None, false,
     "the earlier own file back; new parts under chain names going, from the last renamed",
     Recovery::FinishUndo},
    // A run whose journal could not be written removes what there is of it here: none, or one cut
    // short, leaves leftovers only; a whole one (only its folder flush failed) is completed.
    {CommitStep::RemoveUndoneJournal, "RemoveUndoneJournal", StepOperation::Remove, StepName::AnyJournal, StepName::None, false,
     "the earlier image whole; the new files under temporary names, and the journal",
     Recovery::FinishUndo},
    {CommitStep::RemoveTemps, "RemoveTemps", StepOperation::Remove, StepName::AnyTemp, StepName::None, false,
     "the earlier image whole; the run's temporary files going",
     Recovery::RemoveLeftovers},
}};
// clang-format on

// Each step's row is at its own number, so StageOf needs no search.
constexpr bool RowsInStepOrder() {
    for (std::size_t i = 0; i < CommitTable.size(); ++i) {
        if (static_cast<std::size_t>(CommitTable[i].step) != i) {
            return false;
        }
    }
    return true;
}
static_assert(RowsInStepOrder(), "a row of the commit table is out of place");

constexpr const CommitStage& StageOf(CommitStep step) {
    return CommitTable[static_cast<std::size_t>(step)];
}

// Where a transfer's run ended, from its first check to the last step of its commit: one value
// for each end that a run can reach, so that what it stored, what it left on the device and what
// recovery does with that follow from it alone (see LeftOnDevice in store/split_writer.h).
enum class RunEnd : std::uint8_t {
    Stored,                // every stored file written, flushed and under its chain name
    Refused,               // nothing was written: too large, a name collision, files of the name
                           // stranded by an interrupted sort, another writer of the name, or the
                           // source is one of its own stored files
    StoppedBeforeWriting,  // the stop flag was seen before the run created a file
    StoppedUndone,         // the stop flag was seen; what this run wrote was removed, but for
                           // the files in WriteResult::notRemoved
    FailedBeforeWriting,   // a file operation failed before the run created a file
    FailedUndone,          // a file operation failed; what this run wrote was removed, but for
                           // the files in WriteResult::notRemoved
    FailedKeptForResume,   // a write or flush of the device failed: what the run flushed stays,
                           // with the record that lets the next transfer of the same source go
                           // on from it (WriteResult::keptBytes)
    // A step of the commit failed once the earlier image had lost a file, or once the new image
    // had its names, or the undo could not rename its journal to an undo journal: the steps are
    // written down in the store, and the next transfer of the name or check --fix completes them
    // (Recovery::Complete).
    FailedLeftToPlace,    // the image was written whole, but not yet put in place
    FailedLeftToConfirm,  // the image's files have their chain names, so the listing shows the
                          // new image whole; the device did not confirm the steps after that (a
                          // flush, removing the earlier own file from its temporary name)
    // The run failed and began to undo its steps, but could not finish: its journal says so, and
    // the next transfer of the name or check --fix finishes undoing them (Recovery::FinishUndo),
    // and the earlier image comes back; nothing completes it.
    FailedLeftToUndo,
};

// The run created files on the device (removed again unless it stored the image or left its
// commit to recovery).
constexpr bool WroteFiles(RunEnd end) {
    return end != RunEnd::Refused && end != RunEnd::StoppedBeforeWriting &&
           end != RunEnd::FailedBeforeWriting;
}

// The run left its commit for recovery to complete: the new image, not the earlier one, is the
// one the store will hold.
constexpr bool CommitLeftToComplete(RunEnd end) {
    return end == RunEnd::FailedLeftToPlace || end == RunEnd::FailedLeftToConfirm;
}

// Called just before each step is taken. Tests use it to stop a run there (a kill) or to fail
// the step as its system call would (the step then returns that error and is not taken).
using CommitHook = std::function<Status(CommitStep)>;

}  // namespace tessaly::store
