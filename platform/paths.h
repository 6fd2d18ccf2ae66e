#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaly::platform {

// Characters that end a folder part in a path on this platform: "/" on Linux;
// "\", "/" and the drive ":" on Windows.
bool IsPathSeparator(char c);

// Store names are UTF-8 text; paths are the platform's own type.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Joins a folder and a file name with exactly one separator between them.
std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name);

}  // namespace tessaly::platform
