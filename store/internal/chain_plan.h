#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/result.h"

// What storing an image by name does to the store's entries: the names it creates, the entries it
// replaces and the stale chain files it removes, and the collisions for which it is refused.
namespace tessaly::store {

using platform::EntryKind;
using platform::FolderEntry;

struct ChainPlan {
    std::vector<std::string> names;       // the new chain, own name first
    std::vector<std::string> earlierOwn;  // entries that hold the own name now, replaced
    std::vector<std::string> stale;       // chain files of an earlier, longer image beyond the new
                                          // chain, in chain order: removed
    // With earlierOwn: the files of the earlier image, its own file and the chain files that
    // follow it without a gap (whether replaced or stale); the undo of a failed run puts the
    // earlier image back as whole only when all of them are there.
    int earlierFiles = 0;
    // Entries of the name's key that are records of an undo that found an image cut (CutRecord).
    std::vector<std::string> cutRecords;
};

// Plans storing `name` as `count` stored files among the folder's entries. ignoreCase says whether
// the folder takes names that differ only in the case of A to Z for the same name, as FAT does.
// Refused, with an error that names the image and the colliding entry, when:
//  - a part name of the chain is the own name again (a name ending in 1-9 or a-n);
//  - a name of the chain would be listed as a file of another image of the store;
//  - an entry that the chain would replace or remove is a folder or something else than a file.
// Stale chain files are never the own name, and never files that the listing gives to another
// image.
Result<ChainPlan> PlanChain(const std::vector<FolderEntry>& entries, std::string_view name,
                            int count, bool ignoreCase);

}  // namespace tessaly::store
