/*
 * Passes UTF-8 text to and from paths byte for byte, since a Linux path is natively a byte string,
 * and joins folder and name as text.
 */
#include "platform/paths.h"

#include "platform/linux/paths_linux.h"

namespace tessaly::platform {

bool IsPathSeparator(char c) {
    return c == '/';
}

std::filesystem::path PathFromUtf8(std::string_view utf8) {
    return std::filesystem::path(std::string(utf8));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.native();
}

std::string JoinedPathText(const std::filesystem::path& folder, std::string_view name) {
    std::string text = folder.native();
    // Stops at one character, so "/" keeps its slash: "/media//" with "a" gives "/media/a", and
    // "/" gives "/a".
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    if (text.empty() || text.back() != '/') {
        text.push_back('/');
    }
    text.append(name);
    return text;
}

std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name) {
    return std::filesystem::path(JoinedPathText(folder, name));
}

}  // namespace tessaly::platform
