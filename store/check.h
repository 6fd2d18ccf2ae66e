#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "store/remedy.h"

// What `check` finds wrong in the store.
namespace tessaly::store {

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
    Resumable,  // what an interrupted transfer flushed, kept with its record for the next one
    Malformed,  // a file under a name of the program's own (journal, lock) that it never writes
                // so: a link, a folder, a pipe, or a journal naming files its run never writes
};

// The short key of a kind, as `check` prints it and scripts read it: "gap", "short-part",
// "oversize", "outside-chain", "not-a-file", "unreadable", "stranded", "orphan", "case-mismatch",
// "temp-folder", "sort-leftover", "transfer-leftover", "transfer-unfinished",
// "store-not-a-folder", "store-unreadable", "resumable", "malformed".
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

}  // namespace tessaly::store
