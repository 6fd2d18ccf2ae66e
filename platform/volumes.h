#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tessaly::platform {

// Free bytes of the whole volume that holds the path (not a quota's share), or nothing when the
// volume cannot be queried or does not report its size.
std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path);

}  // namespace tessaly::platform
