#include "app/path_rules.h"

#include "platform/paths.h"

namespace tessaly::app {
namespace {

// A drive's ":" ends a folder part on Windows but is no trailing separator: "E:" is no folder.
bool IsTrailingSeparator(char c) {
    return c != ':' && platform::IsPathSeparator(c);
}

std::string_view WithoutTrailingSeparators(std::string_view path) {
    while (path.size() > 1 && IsTrailingSeparator(path.back())) {
        path.remove_suffix(1);
    }
    return path;
}

}  // namespace

bool SameFolder(std::string_view a, std::string_view b) {
    a = WithoutTrailingSeparators(a);
    b = WithoutTrailingSeparators(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // On Windows "/" and the backslash both separate folders: a dialog gives one, a path the
        // other.
        if (a[i] != b[i] && !(IsTrailingSeparator(a[i]) && IsTrailingSeparator(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string FolderPart(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (platform::IsPathSeparator(path[i - 1])) {
            return std::string(path.substr(0, i));
        }
    }
    return {};
}

bool LiesDirectlyIn(std::string_view file, std::string_view root) {
    const std::string folder = FolderPart(file);
    if (folder == root) {
        return true;
    }
    return folder.size() == root.size() + 1 && std::string_view(folder).starts_with(root) &&
           platform::IsPathSeparator(folder.back());
}

}  // namespace tessaly::app
