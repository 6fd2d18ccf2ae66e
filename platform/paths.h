#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tessaly::platform {

// Characters that end a folder part in a path on this platform: "/" on Linux;
// "\", "/" and the drive ":" on Windows.
bool IsPathSeparator(char c);

// Store names are UTF-8 text; paths are the platform's own type.
std::filesystem::path PathFromUtf8(std::string_view utf8);
std::string Utf8FromPath(const std::filesystem::path& path);

// Joins a folder and a file name with exactly one separator between them.
std::filesystem::path JoinPath(const std::filesystem::path& folder, std::string_view name);

// The type of a folder's entry itself (a link is a link, never what it points to), from what
// reading the folder told where the file system tells it: a store of 100,000 files is then read
// without a call for each. Where it does not, the entry is looked at.
inline std::filesystem::file_type EntryType(const std::filesystem::directory_entry& entry,
                                            std::error_code& ec) {
    using std::filesystem::file_type;
    if (entry.is_symlink(ec)) {
        return file_type::symlink;
    }
    if (ec) {
        return file_type::none;
    }
    // Not a link, so what the entry leads to is the entry itself.
    if (entry.is_regular_file(ec)) {
        return file_type::regular;
    }
    if (!ec && entry.is_directory(ec)) {
        return file_type::directory;
    }
    return ec ? file_type::none : entry.symlink_status(ec).type();
}

}  // namespace tessaly::platform
