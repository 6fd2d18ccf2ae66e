#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/result.h"
#include "store/remedy.h"

// The store as the device shows it: listing, deletion and the rewrite of the directory order.
namespace tessaly::store {

// The folder of the device's root that holds its images; store::Store opens it.
inline constexpr std::string_view StoreFolderName = "_iso";

// One image of the store with the part files that hang under it.
struct StoredImage {
    std::string name;                // the image file's name as the folder returns it
    std::vector<std::string> parts;  // part files of exactly the same stem, in folder order
    // Files of exactly the same stem that an interrupted sort left in one of its temporary
    // folders of the store, as "folder/name": the chain is not whole while they are away.
    std::vector<std::string> stranded{};
    // Files of the chain that an interrupted transfer's undo found gone when it put the image's
    // own file back (see CutRecord): the chain is not whole, however whole its files look.
    std::vector<std::string> lost{};
    // The store ignores letter case (see StoreIgnoresCase): "exactly the same stem" above means
    // the same but for the case of A to Z, and the status rule takes the names as the volume does.
    bool ignoreCase = false;
    // The image file's FolderEntry::id: describing many images in this order looks at their
    // files (written one after another, each chain with its image) with fewer jumps.
    std::uint64_t fileId = 0;
};

// The store's images in the order the file system returns its entries (every entry whose name
// is an image file name, folders included), each with every part file name whose FileStem equals
// the image's FileStem exactly (case included); a part goes to the first image of its stem. Part
// files without an image are not listed. Image and part files of the stem in a sort's temporary
// folder (a folder directly in the store, never a link) are the image's stranded files; the files
// that an undo's record (see CutRecord) names for the image of its name are its lost
// files. Linear in
// the number of entries. A missing store folder gives an empty list; an enumeration that fails is
// an error.
// Where the store ignores letter case, as FAT does, names that differ only in the case of A to Z
// are one name: stems are compared that way, so "movie.IS1" hangs under "Movie.iso". The first
// form probes the store (StoreIgnoresCase); the second is given the answer.
Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder);
Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder,
                                           bool ignoreCase);

// A folder a sort of the store moves its files through (see IsSortFolderName): the name, and a
// folder itself, never a link.
bool IsSortFolder(const platform::FolderEntry& entry);

// Image and part files of the stem (letter case of A to Z ignored, as FAT ignores it) that an
// interrupted sort left in its temporary folders of the store, as "folder/name".
std::vector<std::string> StrandedFilesOf(const std::filesystem::path& storeFolder,
                                         std::string_view stem);

// The listed image that `name` names, as the volume opens it: the image of exactly that name, or
// else, where the listing ignored letter case (StoredImage::ignoreCase), the first whose name
// differs from it only in the case of A to Z ("movie.iso" for "Movie.iso" on FAT). Null when the
// listing has none: a store that keeps case takes names exactly.
const StoredImage* ImageNamed(const std::vector<StoredImage>& images, std::string_view name);

// One entry of the store with what tells it from another file of the same name: the entry's
// kind, and for a file its identity (device and number), size and time of last change.
struct StemFile {
    std::string name;
    platform::EntryKind kind = platform::EntryKind::File;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified;  // in the file system's own ticks
    bool operator==(const StemFile&) const = default;
};

// Every entry of the store of one stem, as a deletion of it finds them (see DeleteImageFiles):
// what a question about deleting the image names, kept to check that the answer still applies.
struct StemFiles {
    std::string stem;
    std::vector<StemFile> files;  // sorted by name
    bool operator==(const StemFiles&) const = default;
};

// The entries of the stem now; an unreadable store is an error.
Result<StemFiles> ReadStemFiles(const std::filesystem::path& storeFolder, std::string_view stem);

struct DeleteResult {
    std::vector<std::string> deleted;  // names removed from the store, in the order removed
    std::vector<Error> failures;       // files (or folders) with the stem that stayed, and why
    bool refused = false;  // the stem names no store entry (reason NoImage): nothing was looked at
    // The files of the stem are not those the person was asked about: nothing was deleted.
    bool changed = false;
};

// Deletes every file of the store folder whose FileStem equals stem exactly (but for the case of
// A to Z where the store ignores it, see StoreIgnoresCase), whatever its extension. Only files are
// deleted: a folder with the stem stays and is reported. Touches nothing outside the store folder.
// The image files of the stem go first, and their removal is made durable before any other file
// goes; when one of them stays, or its removal cannot be made durable, every other file stays too,
// so an interrupted deletion never leaves a shorter chain that looks complete. An empty stem
// (".iso", ".hidden") names no image and is refused.
// With `asked` (what a question about the deletion showed, see ReadStemFiles), the files of the
// stem are read again under the locks and compared: when another program changed, added or
// removed one meanwhile, nothing is deleted and `changed` says so.
DeleteResult DeleteImageFiles(const std::filesystem::path& storeFolder, std::string_view stem,
                              const StemFiles* asked = nullptr);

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

// What a problem that `check` reports is about.
enum class FindingKind {
    // The status rule's: what keeps an image from being complete.
    Gap,           // a part of the chain is missing
    ShortPart,     // a stored file other than the last is not exactly the part size
    Oversize,      // a stored file is larger than the part size
    OutsideChain,  // a part name that the chain never uses
    NotAFile,      // a folder holds a chain file's name
    Unreadable,    // a stored file cannot be measured
    Stranded,  // a file of the chain is in a sort's temporary folder, left by an interrupted sort
    // The rest of the store.
    Orphan,              // a part file whose image is missing
    CaseMismatch,        // a part file whose image differs only in letter case
    TempFolder,          // a reorder's temporary folder that still holds files
    SortLeftover,        // the lock file of a sort that was killed
    TransferLeftover,    // temporary or lock files of a transfer that was killed
    TransferUnfinished,  // a transfer killed while its files were put in place
    StoreNotAFolder,     // the store's name is taken by something that is no folder
    StoreUnreadable,     // the store folder itself cannot be read
    Malformed,  // a file under a name of the program's own (journal, lock) that it never writes
                // so: a link, a folder, a pipe, or a journal naming files its run never writes
};

// The short key of a kind, as `check` prints it and scripts read it: "gap", "short-part",
// "oversize", "outside-chain", "not-a-file", "unreadable", "stranded", "orphan", "case-mismatch",
// "temp-folder", "sort-leftover", "transfer-leftover", "transfer-unfinished",
// "store-not-a-folder", "store-unreadable", "malformed".
const char* KindName(FindingKind kind);

// A problem that `check` reports about a store.
struct Finding {
    FindingKind kind = FindingKind::Gap;
    std::string file;              // the store entry concerned
    std::string text;              // one line for a person: what is wrong
    Remedy remedy = Remedy::None;  // what mends it, for each front end to word
};

// Everything that looks wrong in the store: gaps in chains, stored files other than the last
// that are not exactly partSize bytes, chain files above partSize, parts whose image is missing
// or differs only in letter case, part names outside the chain, leftover temporary folders that
// still hold files. A clean store gives nothing.
// Temporary and lock files of a transfer that was killed are leftovers; those of a transfer that
// is running now are not reported.
// Where the store ignores letter case, a part whose stem differs from its image's only in case is
// a file of the image's chain, not a mismatch. The first form probes the store
// (StoreIgnoresCase); the second is given the answer.
std::vector<Finding> CheckStore(const std::filesystem::path& storeFolder, std::uint64_t partSize);
std::vector<Finding> CheckStore(const std::filesystem::path& storeFolder, std::uint64_t partSize,
                                bool ignoreCase);

// What interrupted runs left in the store: CheckStore's findings of kinds TransferLeftover,
// TransferUnfinished, TempFolder, SortLeftover and Malformed (a journal or lock that no run
// wrote so), in its order, and then the parts without an image file (Orphan) that FixStore
// removes, found without describing any image: one reading of the folder.
std::vector<Finding> FindLeftovers(const std::filesystem::path& storeFolder,
                                   std::uint64_t partSize);

// One repair that FixStore made or could not make.
struct Repair {
    std::string file;  // the store entry concerned
    bool done = false;
    std::string text;  // what was done, or why not
};

// Repairs what is safe to repair without deleting image data: moves back what an interrupted sort
// left in its temporary folders (removing what is left of a chain that the sort's record shows
// cut, which no device can read whole), completes transfers killed while their files were put in
// place, removes the temporary and lock files of killed transfers (never those of a transfer
// running now), and then removes part files whose image file is gone, which no device reads (a
// deletion or transfer cut short leaves them; never while a sort's folder or a transfer's files of
// their name are left). A stop request is seen between files: what is not mended yet stays for the
// next fix, and the caller tells by its stop flag that the fix did not end.
std::vector<Repair> FixStore(const std::filesystem::path& storeFolder,
                             const std::atomic<bool>* stop = nullptr);

}  // namespace tessaly::store
