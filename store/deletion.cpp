#include <string>
#include <utility>
#include <vector>

#include "file.h"
#include "library.h"
#include "naming.h"
#include "paths.h"

namespace tessaly::store {
namespace {

// A stem that could name something other than a store entry is refused outright.
bool IsSafeStem(std::string_view stem) {
    if (stem == "." || stem == "..") {
        return false;
    }
    for (char c : stem) {
        if (c == '\0' || platform::IsPathSeparator(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

DeleteResult DeleteImageFiles(const std::filesystem::path& storeFolder, std::string_view stem) {
    DeleteResult result;
    std::string folderText = platform::Utf8FromPath(storeFolder);
    if (!IsSafeStem(stem)) {
        result.failures.push_back(
            MakeError(std::string(stem), "not the stem of a store entry; nothing was deleted"));
        return result;
    }

    // Collect first: removing entries while the folder is being read may skip or repeat some.
    std::vector<std::filesystem::directory_entry> matches;
    std::error_code ec;
    std::filesystem::directory_iterator it(storeFolder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (FileStem(platform::Utf8FromPath(it->path().filename())) == stem) {
            matches.push_back(*it);
        }
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        result.failures.push_back(MakeError(folderText, ec));
    }

    for (const auto& entry : matches) {
        std::string name = platform::Utf8FromPath(entry.path().filename());
        std::error_code typeError;
        // symlink_status: a link is removed itself, never the folder or file it points to.
        if (entry.symlink_status(typeError).type() == std::filesystem::file_type::directory) {
            result.failures.push_back(MakeError(platform::Utf8FromPath(entry.path()),
                                                "a folder, not an image file; left in place"));
            continue;
        }
        std::error_code removeError;
        if (std::filesystem::remove(entry.path(), removeError)) {
            result.deleted.push_back(std::move(name));
        } else if (removeError) {
            result.failures.push_back(MakeError(platform::Utf8FromPath(entry.path()), removeError));
        }
    }

    if (!result.deleted.empty()) {
        if (auto synced = platform::SyncFolder(storeFolder); !synced) {
            result.failures.push_back(synced.error());
        }
    }
    return result;
}

}  // namespace tessaly::store
