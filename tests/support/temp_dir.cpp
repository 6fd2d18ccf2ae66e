/*
 * Gives each test a folder of its own and the helpers to fill, compare and list files in it.
 * WritePatternFile and HoldsPattern share PatternByte, which works out a byte from seed and offset
 * alone, so a large file can be checked without a second copy. Files are opened in binary mode, so
 * sizes and offsets are the same on each platform. The paths and names that pass through here as
 * strings are meant as UTF-8, also on Windows.
 */
#include "support/temp_dir.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winioctl.h>

#include <process.h>
#else
#include <unistd.h>
#endif

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace tessaly::test {

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The process id keeps parallel test programs apart, the counter keeps objects within one
        // apart, and the random part avoids folders left by an earlier process with the same id.
        auto candidate = base / ("tessaly-test-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter++) + "-" + std::to_string(rd() % 100000));
        // False means the name is already there, and another is tried; other errors throw.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    // The calls below report through ec because a destructor must not throw.
    std::error_code ec;
    // Make read-only leftovers of a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // The owner's rights are added to those already set, not put in their place.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::byte PatternByte(unsigned seed, std::uint64_t offset) {
    // Unsigned arithmetic wraps, so the result is the same everywhere: offset 0 gives 0x00 for
    // seed 0 and 0xD1 for seed 1.
    std::uint64_t x = offset * 0x9E3779B97F4A7C15ULL + seed * 0xBF58476D1CE4E5B9ULL;
    x ^= x >> 29;
    // The shifted offset changes every 131072 bytes, which varies the pattern between stretches of
    // that size.
    return static_cast<std::byte>((x ^ (offset >> 17)) & 0xFF);
}

void WritePatternFile(const std::filesystem::path& path, std::uint64_t size, unsigned seed) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 16);
    for (std::uint64_t done = 0; done < size;) {
        // The last piece may be short: 70000 bytes are written as 65536 and then 4464. A size of 0
        // leaves an empty file.
        std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        for (std::size_t i = 0; i < n; ++i) {
            chunk[i] = static_cast<char>(PatternByte(seed, done + i));
        }
        out.write(chunk.data(), static_cast<std::streamsize>(n));
        done += n;
    }
    // A stream that failed stays failed, so this also catches an open or an earlier write that
    // went wrong.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

bool HoldsPattern(const std::filesystem::path& path, std::uint64_t from, unsigned seed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::vector<char> chunk(1 << 16);
    // `from` shifts the pattern, not the file: the file's first byte is compared with the
    // pattern's byte at `from`. An empty file matches.
    std::uint64_t offset = from;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last read usually comes up short and fails the stream, yet gcount still tells how
        // many bytes to compare before the loop ends.
        std::size_t n = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < n; ++i) {
            if (static_cast<std::byte>(chunk[i]) != PatternByte(seed, offset + i)) {
                return false;
            }
        }
        offset += n;
    }
    return true;
}

#ifdef _WIN32
// The C runtime's resize stops at 4 GiB on some systems; the file is made sparse first, so that
// even NTFS allocates nothing for it.
void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot create " + path.string());
    }
    // The result of the sparse request is not looked at; a file system that refuses it still gets
    // a file of the full size.
    DWORD returned = 0;
    ::DeviceIoControl(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts or extends at the current position, so the pointer has to move first.
    const bool sized = ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
    ::CloseHandle(h);
    if (!sized) {
        throw std::runtime_error("cannot resize " + path.string());
    }
}
#else
// The stream creates or empties the file and closes it, since resize_file needs an existing one;
// the bytes added then read as zeros.
void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size) {
    { std::ofstream out(path, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(path, size);
}
#endif

std::filesystem::path PathOf(std::string_view utf8) {
    // char8_t marks the text as UTF-8; a plain char string would be read in the ANSI code page on
    // Windows.
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string MissingFileReason() {
#ifdef _WIN32
    // The system category words a Windows error differently from the generic text used elsewhere.
    return std::error_code(ERROR_FILE_NOT_FOUND, std::system_category()).message();
#else
    return std::make_error_code(std::errc::no_such_file_or_directory).message();
#endif
}

void WriteText(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Names come in the order the file system gives them, unsorted, and a folder that cannot be opened
// throws.
std::vector<std::string> FolderOrder(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // UTF-8 on Windows too, where string() converts to the ANSI code page or throws.
        const std::u8string name = entry.path().filename().u8string();
        // A FUSE volume (the FAT32 fixture) keeps a file that is removed while still open (a lock
        // file, released by removing it before closing it) under a name of its own until the
        // last handle is gone, and the daemon hears of that close a moment later. No program
        // wrote that entry: the listing of the folder leaves it out.
        if (name.starts_with(u8".fuse_hidden")) {
            continue;
        }
        names.emplace_back(name.begin(), name.end());
    }
    return names;
}

std::set<std::string> FolderNames(const std::filesystem::path& folder) {
    auto order = FolderOrder(folder);
    return {order.begin(), order.end()};
}

std::string Digest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chunk(1 << 16);
    std::uint64_t h = 0xcbf29ce484222325ULL;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        for (std::streamsize i = 0; i < in.gcount(); ++i) {
            // Without the unsigned cast, a byte above 0x7F could be negative and flip the upper
            // bits too. An empty file and one that cannot be opened both keep the starting value.
            h = (h ^ static_cast<unsigned char>(chunk[static_cast<std::size_t>(i)])) *
                0x100000001b3ULL;
        }
    }
    // 16 hex digits, padded with zeros, and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

std::string ReadText(const std::filesystem::path& path) {
    // A file that cannot be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void MarkByte(const std::filesystem::path& path, std::uint64_t offset, char value) {
    // Opening for both reading and writing keeps the other bytes and needs the file to exist.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.put(value);
    // The byte may sit in the buffer until the flush, so only now does a failed write show, along
    // with a failed open or seek.
    if (!file.flush()) {
        throw std::runtime_error("cannot mark a byte of " + path.string());
    }
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

std::size_t Count(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    // The search moves on by one character, so overlaps count: "aa" is found twice in "aaa". An
    // empty part is found at each position and at the end, 4 times in "abc".
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace tessaly::test
