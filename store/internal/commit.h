#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

// Putting a written image in place: the renames and removals that turn its temporary files into
// its chain, in an order that never shows a set of names the status rule calls complete while
// bytes are missing. The steps are written down (the journal) and flushed before the first one is
// taken, so a run killed half-way is completed later from the journal, never left half-done.
namespace tessaly::store {

struct CommitSteps {
    std::string own;      // the chain's own name
    std::string ownTemp;  // the temporary file that becomes it, last
    // Temporary file and chain name of each part, in the order they are renamed.
    std::vector<std::pair<std::string, std::string>> parts;
    // Chain files of the earlier image beyond the new chain, removed before the parts come.
    std::vector<std::string> stale;
    // The earlier image's own file, moved aside first when more than the own name changes;
    // empty when there is none to move. It waits under `aside` until the new own name is in place.
    std::string earlierOwn;
    std::string aside;
};

std::string JournalText(const CommitSteps& steps);
// Nothing for a text that is not a whole journal (a run killed while writing it took no step).
std::optional<CommitSteps> ParseJournal(std::string_view text);

// The most bytes a journal of the longest names can take; a file above it is none of ours.
inline constexpr std::size_t LongestJournal = 256 * 1024;

// Whether every name of the steps is one that the run of that key and run number writes: plain
// names of the store, the own name an image name of the key, each part its chain name at the
// position of its temporary file, stale files and the earlier own file names of the chain's stem
// in any letter case, and each temporary file the one of its position. A journal is read from the
// device and is outside input: one that names anything else is never acted on.
bool StepsOfRun(const CommitSteps& steps, std::string_view key, std::uint32_t run);

// Writes the journal under the given name and makes it durable, folder entry included.
Status WriteJournal(const std::filesystem::path& path, const CommitSteps& steps);
// The journal's steps; nothing when the file holds no whole journal (the run that wrote it was
// killed before it took a step). A file that is no regular file (a link, a pipe, a folder), one
// above LongestJournal, or a whole journal with steps that its run cannot have written (see
// StepsOfRun, the key and run number taken from the file's name) is an error of kind Malformed:
// never acted on, and left in place.
Result<std::optional<CommitSteps>> ReadJournal(const std::filesystem::path& path);

struct CommitState {
    bool asideMoved = false;           // the earlier own file is under `aside` now
    bool earlierBroken = false;        // a file of the earlier chain was removed or replaced
    bool ownPlaced = false;            // the new own file has its name: the new image is whole in
                                       // the folder, and an earlier file of that name is gone
    std::vector<std::string> renamed;  // chain names put in place, in that order
    std::vector<Error> notRemoved;     // an aside file that stayed after the commit
};

// Takes the steps from wherever an earlier attempt stopped: a step already taken is skipped.
// Stops at the first failure.
Status ApplyCommit(const std::filesystem::path& storeFolder, const CommitSteps& steps,
                   CommitState& state);

struct Completion {
    std::string journal;         // the journal's entry name
    std::string image;           // the image it puts in place
    std::optional<Error> error;  // why it could not be completed
    bool undone = false;         // the run was being undone when it was cut short: that ended
};

// Completes the interrupted commits of these journals, all of one key (its lock must be held),
// and removes the journals. A malformed journal (see ReadJournal) is left alone, with an error.
std::vector<Completion> CompleteJournals(const std::filesystem::path& storeFolder,
                                         const std::vector<std::string>& journals);

// Completes every interrupted commit of the key found in the store (its lock must be held) and
// removes their journals. A journal that is not whole is removed: its run took no step. A run
// that failed and was cut short while it undid its steps (a part it had renamed is gone from both
// its names) is undone to its end instead: the earlier own file gets its place back and what is
// left of the new chain goes.
std::vector<Completion> CompleteInterruptedCommits(const std::filesystem::path& storeFolder,
                                                   std::string_view key);

}  // namespace tessaly::store
