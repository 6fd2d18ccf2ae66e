#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"

// Reading a folder's entries: their names and what each entry itself is (a link is a link, never
// what it leads to). A store can hold 100,000 files, so the names come as plain UTF-8 strings,
// and each entry's kind from what reading the folder told where the file system tells it.
namespace tessaly::platform {

enum class EntryKind { File, Link, Folder, Other };

struct FolderEntry {
    std::string name;  // UTF-8
    EntryKind kind = EntryKind::File;
    // The number the file system gives the entry's file where reading the folder tells it (the
    // inode number on Linux), else 0. Looking at many files in this order finds them with fewer
    // jumps through the file system's tables; it says nothing else about the file.
    std::uint64_t id = 0;
};

// The folder's entries in the order the file system returns them, "." and ".." left out. An
// error names the folder; its code says what failed (no such folder, not a folder, ...).
Result<std::vector<FolderEntry>> ReadFolder(const std::filesystem::path& folder);

}  // namespace tessaly::platform
