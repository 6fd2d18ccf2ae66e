#pragma once

#include <cstdint>
#include <filesystem>

#include "platform/result.h"

// Sizes of source files and of stored files.
namespace tessaly::store {

// The size of an existing file. A path that could not be opened for reading (missing, a folder, a
// pipe, unreadable) is an error naming the path, never an invented number.
Result<std::uint64_t> FileSizeOf(const std::filesystem::path& path);

// The size of a file of the device's store: the same, but a link is an error, never followed (the
// device's contents are outside input, and a link could reach any file of this machine).
Result<std::uint64_t> StoredFileSizeOf(const std::filesystem::path& path);

}  // namespace tessaly::store
