#include "platform/folder.h"

#include "platform/paths.h"

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

// What the entry itself is (a link is a link), from what reading the folder told where it tells.
EntryKind KindOf(const fs::directory_entry& entry) {
    std::error_code ec;
    if (entry.is_symlink(ec)) {
        return EntryKind::Link;
    }
    if (!ec && entry.is_regular_file(ec)) {
        return EntryKind::File;
    }
    if (!ec && entry.is_directory(ec)) {
        return EntryKind::Folder;
    }
    return EntryKind::Other;
}

}  // namespace

Result<std::vector<FolderEntry>> ReadFolder(const fs::path& folder) {
    std::vector<FolderEntry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        entries.push_back({Utf8FromPath(it->path().filename()), KindOf(*it)});
    }
    if (ec) {
        return MakeError(Utf8FromPath(folder), ec);
    }
    return entries;
}

}  // namespace tessaly::platform
