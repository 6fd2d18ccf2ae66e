#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::platform {

// What kind of volume holds a path. Unknown when the system cannot tell (or will not say).
enum class DriveType { Unknown, Fixed, Removable, Network, Optical, Ram };

// Roots of the fixed local volumes, each ending in the platform's separator ("E:\" on Windows,
// "/media/ana/DEVICE/" on Linux), in order. An empty list is not an error.
std::vector<std::string> FixedDriveRoots();

// The kind of volume that holds the path.
DriveType DriveTypeOf(const std::filesystem::path& path);

// Free bytes of the volume that holds the path that this user may fill (blocks kept for the
// administrator do not count; on Windows, the caller's quota), or nothing when the volume cannot
// be queried or does not report its size.
std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path);

// The type of the file system that holds the path, in lower case as the system names it: the
// mount's type on Linux ("vfat", "ext4", "fuse.fusefat"), the volume's file system on Windows
// ("fat32", "ntfs"). Empty when it cannot be read.
std::string FileSystemTypeOf(const std::filesystem::path& path);

}  // namespace tessaly::platform
