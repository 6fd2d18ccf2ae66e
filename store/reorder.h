#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

// The rewrite of the store's directory order, and the recovery of a sort that was interrupted.
namespace tessaly::store {

// The temporary folder a reorder would use: ".iso_temp", else the first of ".iso_temp0" …
// ".iso_temp100" that does not exist; nothing when all 102 names are taken.
std::optional<std::filesystem::path> FreeTempFolder(const std::filesystem::path& storeFolder);

// What the type of a file system tells about the order of a folder's entries.
enum class EntryOrder {
    Unknown,  // no type, or one that does not tell (a FUSE driver of unknown kind)
    Fat,      // the FAT family: an entry stays where it was made, and a new one fills the first
              // gap that fits its name
    Own,      // any other: the file system orders the entries itself (hashed or sorted), so no
              // order of making them is kept
};

// The answer for a file system type as platform::FileSystemTypeOf names it.
EntryOrder EntryOrderOf(std::string_view fileSystemType);

struct ReorderResult {
    std::optional<Error> error;  // set when nothing was moved (no temporary folder), or when
                                 // the store could not be flushed at the end
    std::filesystem::path tempFolder;
    std::vector<Error> notMovedOut;   // stayed at their old place in the store
    std::vector<Error> notMovedBack;  // left in tempFolder, named with it
    bool tempRemoved = false;
    // The folder, read back, holds the moved entries in the given order. FAT puts an entry into
    // the first gap that fits its name, so gaps left by other entries can defeat the reorder.
    bool orderKept = true;
    // When the order was not kept: the store's file system type and what it tells about why.
    std::string fileSystem;
    EntryOrder entryOrder = EntryOrder::Unknown;
    // A stop request ended the round of moving out early; every entry moved out was moved back
    // (but those in notMovedBack).
    bool stopped = false;
    std::size_t movedOut = 0;  // entries moved into tempFolder

    bool Clean() const {
        return !error && notMovedOut.empty() && notMovedBack.empty() && orderKept && !stopped;
    }
    // The order was not kept because the file system keeps no directory order of its own.
    bool KeepsNoDirectoryOrder() const { return !orderKept && entryOrder == EntryOrder::Own; }
};

// Points where tests step into a reorder.
struct ReorderHooks {
    // Once every name has been moved out, before any is moved back.
    std::function<void()> betweenRounds;
    // After each rename that took place, out or back, with the number made so far.
    std::function<void(std::size_t renames)> afterRename;
};

// Re-creates the store's entries in the given order: every name is moved into a new temporary
// folder inside the store and then back, both times in the given order; the temporary folder is
// removed when it is empty. Names are plain entry names of the store folder.
// A stop request (stop may be null) is seen before each entry is moved out: no more are moved
// out, and every one already out is moved back. Moving back is never stopped.
// One sort of a store at a time: while another holds the sort lock, error says so and nothing is
// moved.
ReorderResult ReorderStore(const std::filesystem::path& storeFolder,
                           const std::vector<std::string>& names,
                           const std::atomic<bool>* stop = nullptr, const ReorderHooks& hooks = {});

// A chain that an interrupted sort cut: the sort's record names a file of it that neither the
// store nor the sort's folder holds any more (FAT writes the two folders of a move apart, and a
// device pulled out between the two loses the file), while every other file is there with its
// recorded size. What is left of it may look like a shorter whole chain, and is none.
struct CutChain {
    std::string image;
    std::vector<std::string> files;    // the chain's files as the sort recorded them, image first
    std::vector<std::string> missing;  // those that are gone
    std::vector<std::string> removed;  // those the repair removed, in that order
};

// What RecoverStrandedFiles did and could not do.
struct StrandedRecovery {
    std::vector<std::string> movedBack;  // entry names moved back into the store, in that order
    std::vector<Error> notMovedBack;     // entries that stay in their temporary folder (named
                                         // there), and why: mostly a name taken in the store
    std::vector<Error> failures;  // temporary folders that could not be read or removed, or the
                                  // store that could not be flushed
    std::vector<std::filesystem::path> removedFolders;  // temporary folders removed, now empty
    // Another program or window holds the store, so the recovery could not take it: nothing was
    // looked at, and a sort would be refused alike.
    std::optional<Error> notTaken{};
    // Chains the sort's record shows cut (the repair's recovery alone removes what is left of
    // them; a sort's keeps their files in the temporary folder, in notMovedBack).
    std::vector<CutChain> cut{};

    bool Clean() const { return !notTaken && notMovedBack.empty() && failures.empty(); }
};

// Brings back what a reorder that was killed left in its temporary folders (".iso_temp" and
// ".iso_temp" followed by a number, folders directly in the store; never links): every entry is
// moved back into the store under its own name, in the order its folder holds it, never
// replacing an entry of the store (that one stays and is reported, unless both names are one
// file, whose entry in the temporary folder then goes); each temporary folder left empty is
// removed. The files of a chain that the sort's record shows cut (see CutChain) stay in their
// temporary folder, so that the listing never takes the rest for a whole chain, and are reported
// in notMovedBack. A record that is not the sort's (see ReadSortJournal) is reported and left, as
// is its folder; a folder without a record (an earlier version's sort) is recovered as before.
// Touches nothing outside the store. A missing store gives nothing to do.
// While a sort of the store runs (it holds the sort lock), nothing is moved: a failure says so.
StrandedRecovery RecoverStrandedFiles(const std::filesystem::path& storeFolder);

}  // namespace tessaly::store
