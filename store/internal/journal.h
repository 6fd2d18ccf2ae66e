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

// The journal of a commit: the steps that put a written image in place, written down and flushed
// before the first one is taken. Its format, how it is written and how it is read back; a journal
// is read from the device, so reading it checks everything before anything is acted on.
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
    // How many stored files the earlier image had, the own file and the parts that followed it
    // without a gap, when the run planned its steps; 0 in a journal that does not tell. An undo
    // puts the earlier own file back as a whole image only when all of them are still there.
    int earlierFiles = 0;
};

std::string JournalText(const CommitSteps& steps);
// Nothing for a text that is not a whole journal (a run killed while writing it took no step).
std::optional<CommitSteps> ParseJournal(std::string_view text);

// The most bytes a journal of the longest names can take; a file above it is none of ours.
inline constexpr std::size_t LongestJournal = 256 * 1024;

// Whether every name of the steps is one that the run of that key and run number writes: plain
// names of the store, the own name an image name of the key, the parts its chain names at
// positions 2 to n, each with the temporary file of its position and in the order the run renames
// them (the last first), stale files chain names beyond the new chain, and each temporary file the
// one of its position. Stale files and the earlier own file are entries that the run found under
// its chain's names: on a store that keeps letter case they are those names exactly; only where
// the store ignores case (ignoreCase) may they differ from them in the case of A to Z, as when
// X.ISO is replaced by x.iso on FAT. A journal is read from the device and is outside input: one
// that names anything else is never acted on.
bool StepsOfRun(const CommitSteps& steps, std::string_view key, std::uint32_t run, bool ignoreCase);

// Writes the journal under the given name and makes it durable, folder entry included.
Status WriteJournal(const std::filesystem::path& path, const CommitSteps& steps);
// The journal's steps; nothing when the file holds no whole journal (the run that wrote it was
// killed before it took a step). A file that is no regular file (a link, a pipe, a folder), one
// above LongestJournal, or a whole journal with steps that its run cannot have written (see
// StepsOfRun, the key and run number taken from the file's name), or a text other than the one
// this program writes for its steps, is an error of kind Malformed: never acted on, and left in
// place.
Result<std::optional<CommitSteps>> ReadJournal(const std::filesystem::path& path, bool ignoreCase);

// The record that an undo keeps when the earlier image it put back had lost a stored file (see
// UndoCommit): the image, as its own file is spelled, and the first of its files that is gone.
// While it lasts the status rule calls the image incomplete, whatever its files look like: a
// chain cut after a file of exactly the part size would look whole.
struct CutRecord {
    std::string image;
    std::string lost;
};

// The record's name for the run whose undo keeps it.
std::string CutRecordName(std::string_view key, std::uint32_t run);
// Writes the record and makes it durable, folder entry included, replacing an earlier one.
Status WriteCutRecord(const std::filesystem::path& path, const CutRecord& record);
// The record; a file that is no regular file, too large, or not a record of an image of the key
// its name holds (a plain image name, a lost file of that image's chain) is an error of kind
// Malformed.
Result<CutRecord> ReadCutRecord(const std::filesystem::path& path);

}  // namespace tessaly::store
