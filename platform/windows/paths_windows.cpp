#include "platform/paths.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "platform/windows/wide.h"

namespace tessaly::platform {

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/' || c == ':';
}

// The system's converters never throw: a byte sequence that is not UTF-8 (or a lone surrogate in
// a name) becomes U+FFFD, where std::filesystem's own conversion would throw out of a command.
std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(WideFromUtf8(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return Utf8FromWide(path.native());
}

std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name) {
    std::wstring text = folder.native();
    while (text.size() > 3 && (text.back() == L'\\' || text.back() == L'/')) {
        text.pop_back();
    }
    if (!text.empty() && text.back() != L'\\' && text.back() != L'/') {
        text.push_back(L'\\');
    }
    return std::filesystem::path(text + WideFromUtf8(name));
}

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring SystemPath(const std::filesystem::path& path) {
    const std::wstring& text = path.native();
    // Below MAX_PATH every API takes the path as it is, relative paths and "/" included.
    if (text.size() < MAX_PATH - 12 || text.starts_with(L"\\\\?\\")) {
        return text;
    }
    // The long form takes no relative parts, no "." or ".." and no "/": the system resolves them
    // first (GetFullPathNameW itself has no length limit).
    const DWORD needed = ::GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return text;
    }
    std::wstring full(needed, L'\0');
    const DWORD written = ::GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (written == 0 || written >= needed) {
        return text;
    }
    full.resize(written);
    if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
        return full;
    }
    if (full.starts_with(L"\\\\")) {
        return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\… → \\?\UNC\server\share\…
    }
    return L"\\\\?\\" + full;
}

}  // namespace tessaly::platform
