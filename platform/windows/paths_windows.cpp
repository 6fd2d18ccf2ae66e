#include "paths.h"

namespace tessaly::platform {

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name) {
    std::wstring text = folder.native();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
        text.pop_back();
    }
    if (!text.empty() && text.back() != L'\\' && text.back() != L'/') {
        text.push_back(L'\\');
    }
    return std::filesystem::path(text) += PathFromUtf8(name);
}

}  // namespace tessaly::platform
