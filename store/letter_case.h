#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Whether the store's volume takes names that differ only in the letter case of A to Z for one
// name, as FAT does, and how names of the store compare on it.
namespace tessaly::store {

// Probes the volume that holds the store folder, reading only: the store folder's own name is
// looked up under another spelling of its letters (for "_iso", "_ISO") in the folder above it,
// a spelling that none of that folder's entries holds exactly. A volume that finds it anyway
// folds letter case; one that ignores case does, one that keeps it cannot. False when the answer
// cannot be had (no store folder, a name without letters, a folder above it that cannot be read):
// names are then compared exactly, as they always were.
bool StoreIgnoresCase(const std::filesystem::path& storeFolder);

// What two names of the store have in common when the store takes them for one file: the name
// itself, or its letters A to Z lower-cased where the store ignores case.
std::string NameKey(std::string_view name, bool ignoreCase);

}  // namespace tessaly::store
