#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/result.h"

// Sizes of stored files and free space of volumes.
namespace tessaly::store {

// The size of an existing file. A path that cannot be opened (missing, a folder, unreadable) is an
// error naming the path, never an invented number.
Result<std::uint64_t> FileSizeOf(const std::filesystem::path& path);

// The size of a file of the device's store: the same, but a link is an error, never followed (the
// device's contents are outside input, and a link could reach any file of this machine).
Result<std::uint64_t> StoredFileSizeOf(const std::filesystem::path& path);

// Total size of the folder's part files of the image (IsPartFileName and IsPartOf), its own file
// excluded. Only what can be measured is summed; a missing folder gives 0.
std::uint64_t PartsTotalSize(const std::filesystem::path& folder, std::string_view image);

// Total size of every entry of the folder that IsPartOf the image, whatever its extension
// (name.nfo beside name.iso counts too), its own file excluded: what a copy-back sets aside room
// for beside the image. Only what can be measured is summed; a missing folder gives 0.
std::uint64_t StemEntriesTotalSize(const std::filesystem::path& folder, std::string_view image);

}  // namespace tessaly::store
