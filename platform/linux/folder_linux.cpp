/*
 * Lists the entries of one folder, without descending into subfolders, giving each one's name,
 * kind and inode number. The kind comes from the folder's own records where the file system
 * supplies it, and from a status call on the entry otherwise. Links are reported as links,
 * whatever they point to. The result is all or nothing: a read that fails midway returns an error
 * and drops the entries gathered so far.
 */
#include "platform/folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tessaly::platform {
namespace {

struct CloseFolder {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

EntryKind KindOfMode(mode_t mode) {
    if (S_ISLNK(mode)) {
        return EntryKind::Link;
    }
    if (S_ISREG(mode)) {
        return EntryKind::File;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::Folder;
    }
    return EntryKind::Other;
}

Error FolderError(const std::filesystem::path& folder) {
    return MakeError(folder.native(), std::error_code(errno, std::generic_category()));
}

}  // namespace

Result<std::vector<FolderEntry>> ReadFolder(const std::filesystem::path& folder) {
    const std::unique_ptr<DIR, CloseFolder> dir(::opendir(folder.c_str()));
    if (!dir) {
        return FolderError(folder);
    }
    std::vector<FolderEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return FolderError(folder);
            }
            return entries;
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
            continue;
        }
        EntryKind kind = EntryKind::Other;
        switch (entry->d_type) {
            case DT_REG:
                kind = EntryKind::File;
                break;
            case DT_LNK:
                kind = EntryKind::Link;
                break;
            case DT_DIR:
                kind = EntryKind::Folder;
                break;
            case DT_UNKNOWN: {
                // The file system does not tell in the folder: the entry itself is looked at.
                struct stat st {};
                // Looked up relative to the open folder and without following links, to agree with
                // DT_LNK above. If the call fails, the entry is still listed, as Other.
                if (::fstatat(::dirfd(dir.get()), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    kind = KindOfMode(st.st_mode);
                }
                break;
            }
            default:
                break;
        }
        entries.push_back({name, kind, static_cast<std::uint64_t>(entry->d_ino)});
    }
}

}  // namespace tessaly::platform
