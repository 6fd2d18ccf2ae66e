#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaly::platform {

// JoinPath's text without the path object, for calls made once for each file of a folder.
std::string JoinedPathText(const std::filesystem::path& folder, std::string_view name);

}  // namespace tessaly::platform
