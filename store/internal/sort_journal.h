#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unordered_set>

#include "platform/result.h"
#include "store/reorder.h"

// The record a sort keeps in its temporary folder: the chains of the images it moves, each file
// with its size, written and flushed before the first file moves. FAT writes the two folders of a
// move apart, and a device pulled out meanwhile can lose the file whose move was under way: with
// the record, the recovery knows that a chain missing a file is not whole, even when what is left
// of it looks like a shorter chain. The record is read from the device: reading it checks
// everything before anything is acted on.
namespace tessaly::store {

// The record's name in the temporary folder. It begins with ".~" and has no other dot: no listing
// takes it for an image or a part.
inline constexpr std::string_view SortJournalName = ".~sort-chains";

// The most bytes a record may take; a sort whose record would be longer moves nothing, and a file
// above it is none of ours.
inline constexpr std::size_t LongestSortJournal = 16 * 1024 * 1024;

struct SortedFile {
    std::string name;
    std::uint64_t size = 0;
};

// One image with parts, as the sort found it: the image file first, then its parts.
struct SortedChain {
    std::vector<SortedFile> files;
    const std::string& Image() const { return files.front().name; }
};

std::string SortJournalText(const std::vector<SortedChain>& chains);

// What a record holds, read back.
struct SortRecord {
    // The record was not whole: the sort was stopped while it wrote it, before any file moved.
    bool unfinished = false;
    std::vector<SortedChain> chains;
};

// The record of a text: unfinished when it does not end with its last line; nothing when a whole
// text does not parse exactly or names files that no sort records (see ChainsOfSort).
std::optional<SortRecord> ParseSortJournal(std::string_view text, bool ignoreCase);

// Whether the chains are what a sort records: each a plain image name of the store followed by at
// least one plain part name of the same stem (exactly, or but for the case of A to Z where the
// store ignores it), no name twice in the record.
bool ChainsOfSort(const std::vector<SortedChain>& chains, bool ignoreCase);

// Writes the record into the temporary folder and makes it durable, folder entry included.
Status WriteSortJournal(const std::filesystem::path& tempFolder,
                        const std::vector<SortedChain>& chains);

// The record of the temporary folder; nothing when it has none (a sort of an earlier version, or
// one with no chain to move). A file that is no regular file (a link, a pipe, a folder), one above
// LongestSortJournal, or a whole text that does not parse is an error of kind Malformed: never
// acted on, and left in place.
Result<std::optional<SortRecord>> ReadSortJournal(const std::filesystem::path& tempFolder,
                                                  bool ignoreCase);

// The chains of the record that its sort cut (see CutChain): of which a file is missing from both
// the store and the temporary folder while every other is in one of them with its recorded size.
// Only chains of which the folder holds a file (inFolder: its entry names) are looked at: a record
// speaks for its own folder's files alone.
std::vector<CutChain> CutChainsIn(const std::filesystem::path& storeFolder,
                                  const std::filesystem::path& tempFolder,
                                  const std::unordered_set<std::string>& inFolder,
                                  const SortRecord& record);

}  // namespace tessaly::store
