#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/commit_table.h"
#include "store/internal/journal.h"

// Putting a written image in place: the renames and removals that turn its temporary files into
// its chain, in an order that never shows a set of names the status rule calls complete while
// bytes are missing. The steps are written down (the journal) and flushed before the first one is
// taken, so a run killed half-way is completed later from the journal, never left half-done.
// Every step, what it leaves and what recovery does from there: store/commit_table.h.
namespace tessaly::store {

struct CommitState {
    bool asideMoved = false;           // the earlier own file is under `aside` now
    bool earlierBroken = false;        // a file of the earlier chain was removed or replaced
    bool ownPlaced = false;            // the new own file has its name: the new image is whole in
                                       // the folder, and an earlier file of that name is gone
    std::vector<std::string> renamed;  // chain names put in place, in that order
    std::vector<Error> notRemoved;  // an aside file (or the journal) that stayed after the commit
};

// Takes the steps from wherever an earlier attempt stopped: a step already taken is skipped.
// Stops at the first failure.
Status ApplyCommit(const std::filesystem::path& storeFolder, const CommitSteps& steps,
                   CommitState& state, const CommitHook& hook = {});

// One run's commit, as the writer that takes it holds it.
struct CommitRun {
    CommitSteps steps;
    std::filesystem::path journal;      // empty when the commit only adds names (no journal)
    std::filesystem::path undoJournal;  // the name the journal takes when the run is undone
    bool journalWritten = false;
    CommitState state;
    // Records of earlier undos of the key (see CutRecord) and how the store takes letter case:
    // the commit removes those about its own name once that holds the new image.
    std::vector<std::string> cutRecords{};
    bool ignoreCase = false;
};

// Writes the run's journal (when it has one), takes its steps and removes the journal. A journal
// that could not be written is named by the image's own file, the name a person knows.
Status TakeCommit(const std::filesystem::path& storeFolder, CommitRun& run,
                  const CommitHook& hook = {});

enum class UndoEnd {
    Undone,  // what the run created went, but for the files added to notRemoved
    // The earlier image had lost a file, or the new one had its names: the commit is left for
    // recovery to complete.
    LeftToPlace,
    LeftToConfirm,  // as LeftToPlace, and the new own file has its name
    // The undo could not finish: its journal says so, and recovery finishes it.
    LeftToUndo,
};

// After a stop or failure: what the run created goes, the earlier own file comes back, and the
// journal goes before the temporary files it names. Files that stay are added to notRemoved.
UndoEnd UndoCommit(const std::filesystem::path& storeFolder, CommitRun& run,
                   const std::vector<std::filesystem::path>& temps, std::vector<Error>& notRemoved,
                   const CommitHook& hook = {});

struct Completion {
    std::string journal;         // the journal's entry name
    std::string image;           // the image it puts in place
    std::optional<Error> error;  // why it could not be completed
    bool undone = false;         // the run was being undone when it was cut short: that ended
    // The undo put back an earlier image that had lost this file: it is recorded as incomplete.
    std::optional<std::string> lost{};
};

// Completes the interrupted commits of these journals, all of one key (its lock must be held),
// and removes the journals. A malformed journal (see ReadJournal, with ignoreCase saying whether
// the store ignores letter case) is left alone, with an error.
std::vector<Completion> CompleteJournals(const std::filesystem::path& storeFolder,
                                         const std::vector<std::string>& journals, bool ignoreCase);

// Completes every interrupted commit of the key found in the store (its lock must be held) and
// removes their journals. A journal that is not whole is removed: its run took no step. A run
// that failed and was cut short while it undid its steps (a part it had renamed is gone from both
// its names) is undone to its end instead: the earlier own file gets its place back and what is
// left of the new chain goes. An earlier image that lost a file meanwhile comes back recorded as
// incomplete (see CutRecord), never as a shorter chain that looks whole.
std::vector<Completion> CompleteInterruptedCommits(const std::filesystem::path& storeFolder,
                                                   std::string_view key, bool ignoreCase);

}  // namespace tessaly::store
