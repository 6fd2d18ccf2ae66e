#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Whether the store's volume takes names that differ only in the letter case of A to Z for one
// name, as FAT does, and how names of the store compare on it.
namespace tessaly::store {

// Probes the store, reading only: the store folder's own name is looked up in the folder above it
// under another spelling of its letters ("_ISO" for "_iso"), one that none of that folder's
// entries has; then likewise the name of one of the store's entries inside the store. A folder
// that keeps case finds nothing under such a spelling; one that ignores case finds the entry.
// True only when both find it (or the store has no entry with letters). False when the answer
// cannot be had (no store folder, a folder that cannot be read, a store name without letters):
// names are then compared exactly, as on a volume that keeps case.
bool StoreIgnoresCase(const std::filesystem::path& storeFolder);

// Whether a folder outside the store that a copy-back writes into takes names that differ only in
// the case of A to Z for one name. Its own entries answer as in the store, since a folder may keep
// case inside one that ignores it (and the root of a FAT volume has no folder above on it to ask).
// Where none of them has letters to spell otherwise, a file of its own is made there for a moment
// (".tessaly-case-" and a random part, created exclusively) and looked up in capitals. False
// when no answer can be had: names are then compared exactly.
bool FolderIgnoresCase(const std::filesystem::path& folder);

// What two names of the store have in common when the store takes them for one file: the name
// itself, or its letters A to Z lower-cased where the store ignores case.
std::string NameKey(std::string_view name, bool ignoreCase);

}  // namespace tessaly::store
