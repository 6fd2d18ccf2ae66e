#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// A folder of the fuzzing process's own under the temporary directory (TMPDIR, else /dev/shm
// where there is one, else /tmp), emptied before each input and removed at exit. Inputs that
// make files (a journal, a lock, a store folder) make them here.
namespace tessaly::fuzz {

// The folder, made empty.
const std::filesystem::path& FreshScratch();

// A path from raw bytes, as the device's names reach the program on Linux.
inline std::filesystem::path PathOfBytes(std::string_view bytes) {
    return std::filesystem::path(std::string(bytes));
}

// The kinds of entry an input may put under a name.
enum class EntryKind { File, Folder, FileLink, FolderLink, DanglingLink, Fifo, Socket };

// Makes the entry under the folder; a file holds the text. False when the name cannot be made
// (the system refuses it, or it is no plain entry name: nothing is ever made outside the folder):
// the input then tells nothing.
bool MakeEntry(const std::filesystem::path& folder, std::string_view name, EntryKind kind,
               std::string_view text, const std::filesystem::path& linkTarget);

// Every entry below the folder with its type, size and content, as text: compared before and
// after a run to show that nothing there changed.
std::string Snapshot(const std::filesystem::path& folder);

}  // namespace tessaly::fuzz
