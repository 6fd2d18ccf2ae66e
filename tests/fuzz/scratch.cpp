/*
 * Gives each fuzz run an empty folder on disk, fills it with entries of chosen types and turns a
 * folder's contents into text that can be compared. One scratch folder per process is made on the
 * first call of FreshScratch and emptied on each later call, so paths from an earlier run are dead
 * after it. Targets build their store with MakeEntry, take a Snapshot, run the code under test and
 * take another: equal strings mean that no name, type, mode, size, file content or link target
 * changed. Times are not part of it.
 */
#include "scratch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaly::fuzz {
namespace {

namespace fs = std::filesystem;

// An empty TMPDIR counts as unset. On Linux /dev/shm is held in memory, so the many small files of
// a run need not reach a disk.
fs::path TempBase() {
    if (const char* dir = std::getenv("TMPDIR"); dir != nullptr && *dir != '\0') {
        return dir;
    }
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
        return "/dev/shm";
    }
    return "/tmp";
}

// Scratch folders are named "tessaly-fuzz-<pid>-XXXXXX". A target that finds a fault ends at
// once, its folder left behind: the next one removes the folders of processes that are gone.
void RemoveFoldersOfEndedRuns(const fs::path& base) {
    constexpr std::string_view prefix = "tessaly-fuzz-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(base, ec)) {
        const std::string name = entry.path().filename().string();
        // is_directory follows links, so a link to a folder would pass it; is_symlink keeps such
        // an entry out.
        if (!name.starts_with(prefix) || !entry.is_directory(ec) || entry.is_symlink(ec)) {
            continue;
        }
        // strtol stops at the dash after the digits: "tessaly-fuzz-1234-abCdEf" gives 1234, and a
        // name without digits there gives 0.
        const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 only asks whether the process exists. ESRCH alone means it is gone; EPERM means
        // it lives under another user, so its folder stays. Zero and negative numbers would
        // address process groups, hence the test for pid > 0.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

struct Scratch {
    fs::path path;
    Scratch() {
        const fs::path base = TempBase();
        RemoveFoldersOfEndedRuns(base);
        std::string pattern =
            (base / ("tessaly-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
        // mkdtemp replaces the X's in place, so the pattern holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        path = pattern;
    }
    // Runs at a normal exit only, as the object is a static; after an abort the folder waits for
    // RemoveFoldersOfEndedRuns of a later process.
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

const fs::path& FreshScratch() {
    static Scratch scratch;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(scratch.path, ec)) {
        std::error_code ignored;
        // A link is removed itself, never what it points to.
        fs::remove_all(entry.path(), ignored);
    }
    return scratch.path;
}

// The text is used for files only and linkTarget for FileLink and FolderLink only. False means
// that the entry was not made as asked.
bool MakeEntry(const fs::path& folder, std::string_view name, EntryKind kind, std::string_view text,
               const fs::path& linkTarget) {
    // Only an entry of the folder itself: a name with a "/" (or "..") would reach elsewhere.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos) {
        return false;
    }
    const fs::path path = folder / PathOfBytes(name);
    switch (kind) {
        case EntryKind::File: {
            // O_EXCL fails on any existing entry, even a dangling link, so a second entry of the
            // same name neither overwrites the first nor writes through it.
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                return false;
            }
            const bool written = text.empty() || ::write(fd, text.data(), text.size()) ==
                                                     static_cast<ssize_t>(text.size());
            ::close(fd);
            return written;
        }
        case EntryKind::Folder:
            return ::mkdir(path.c_str(), 0755) == 0;
        case EntryKind::FileLink:
        // Both kinds make the same link; the caller's target decides whether it leads to a file or
        // a folder.
        case EntryKind::FolderLink:
            return ::symlink(linkTarget.c_str(), path.c_str()) == 0;
        case EntryKind::DanglingLink:
            return ::symlink((folder / "nothing-here").c_str(), path.c_str()) == 0;
        case EntryKind::Fifo:
            return ::mkfifo(path.c_str(), 0644) == 0;
        case EntryKind::Socket: {
            // Bound through a short path relative to the folder: a socket's path is short.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0) {
                return false;
            }
            const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            bool made = false;
            if (dir >= 0) {
                // Made under a short name, then renamed to its own.
                sockaddr_un address{};
                address.sun_family = AF_UNIX;
                const std::string shortPath = (folder / ".s").string();
                // Strictly smaller, so that the zeroed address keeps a closing NUL after the
                // copied path.
                if (shortPath.size() < sizeof address.sun_path) {
                    shortPath.copy(address.sun_path, shortPath.size());
                    made = ::bind(fd, reinterpret_cast<const sockaddr*>(&address),
                                  sizeof address) == 0 &&
                           ::renameat(dir, ".s", dir, std::string(name).c_str()) == 0;
                }
                ::close(dir);
            }
            ::close(fd);
            // The socket's entry stays in the folder after its descriptor is closed.
            return made;
        }
    }
    return false;
}

std::string Snapshot(const fs::path& folder) {
    std::vector<std::string> lines;
    std::error_code ec;
    // The iterator does not enter linked folders, so a link out of the folder adds one line and
    // not its target's contents. An error ends the walk, and a folder that cannot be opened gives
    // an empty string.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            continue;
        }
        std::string text = path.string();
        text += ' ' + std::to_string(st.st_mode) + ' ' + std::to_string(st.st_size);
        // Only regular files are opened: opening a pipe that has no writer would block.
        if (S_ISREG(st.st_mode)) {
            // In blocks: a byte at a time, a file of many megabytes takes seconds.
            std::ifstream in(path, std::ios::binary);
            text += ' ';
            char block[65536];
            // The last, partial read fails but still has a count: 70000 bytes come as 65536, then
            // 4464, and the next count of 0 ends the loop.
            while (in.read(block, sizeof block) || in.gcount() > 0) {
                text.append(block, static_cast<std::size_t>(in.gcount()));
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::error_code linkError;
            text += " -> " + fs::read_symlink(path, linkError).string();
        }
        lines.push_back(std::move(text));
    }
    // Folders are read in no fixed order; sorting makes equal contents give equal text.
    std::sort(lines.begin(), lines.end());
    std::string all;
    for (const auto& line : lines) {
        all += line + '\n';
    }
    return all;
}

}  // namespace tessaly::fuzz
