#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "store/check.h"

// FindLeftovers over entries read before, for a caller that reads the store folder once for more
// than the leftovers (see ReadStore).
namespace tessaly::store {

// The leftovers (as FindLeftovers finds them) among entries of the store folder that the caller
// read, as ReadStoreEntries gives them. unattached: the part files that no image of the listing
// of these entries takes (see GroupStoreEntries); only they can be parts without an image.
std::vector<Finding> FindLeftoversIn(const std::filesystem::path& storeFolder,
                                     std::vector<platform::FolderEntry>&& entries,
                                     const std::vector<std::string>& unattached,
                                     std::uint64_t partSize);

}  // namespace tessaly::store
