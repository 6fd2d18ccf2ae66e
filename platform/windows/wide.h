#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// UTF-16 text for the W functions of the Windows API, for the Windows files of this layer.
namespace tessaly::platform {

// Conversions that never throw; text that cannot be converted becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);
std::string Utf8FromWide(std::wstring_view wide);

// The path to hand to a W function: as it is when short, in the "\\?\" long form (made absolute)
// when it would reach MAX_PATH, so long paths work without the system-wide long-path setting.
std::wstring SystemPath(const std::filesystem::path& path);

}  // namespace tessaly::platform
