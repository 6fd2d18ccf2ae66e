#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/folder.h"
#include "platform/result.h"
#include "store/listing.h"

// The two halves of ListStore, for a caller that reads the store folder once for more than the
// listing (see ReadStore).
namespace tessaly::store {

// The store folder's entries: a store folder that is a link, or an entry of its name that is no
// folder or cannot be read, is an error; a missing one has none.
Result<std::vector<platform::FolderEntry>> ReadStoreEntries(
    const std::filesystem::path& storeFolder);

// ListStore's images from entries of the store folder read before. When unattached is set, the
// part files (no folders) that no image takes are added to it, in folder order.
std::vector<StoredImage> GroupStoreEntries(const std::filesystem::path& storeFolder,
                                           const std::vector<platform::FolderEntry>& entries,
                                           bool ignoreCase,
                                           std::vector<std::string>* unattached = nullptr);

}  // namespace tessaly::store
