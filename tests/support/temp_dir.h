#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::test {

// UTF-8 text as a path, and a path as UTF-8 text. A path made from a std::string, and string(),
// use the ANSI code page on Windows, which cannot hold most names beyond ASCII.
std::filesystem::path PathOf(std::string_view utf8);
std::string Utf8Of(const std::filesystem::path& path);

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / PathOf(name); }

  private:
    std::filesystem::path path_;
};

// Writes a file whose byte at offset i is PatternByte(seed, i), so any misplaced block shows.
void WritePatternFile(const std::filesystem::path& path, std::uint64_t size, unsigned seed = 1);
std::byte PatternByte(unsigned seed, std::uint64_t offset);
// True when the file holds exactly the pattern bytes [from, from + its size).
bool HoldsPattern(const std::filesystem::path& path, std::uint64_t from, unsigned seed = 1);
// A sparse file of the given size (reads as zeros) that costs no disk.
void MakeSparseFile(const std::filesystem::path& path, std::uint64_t size);
// Writes text as the whole content of a file.
void WriteText(const std::filesystem::path& path, std::string_view text);
// The folder's entry names in the order the file system returns them, without those a FUSE
// volume gives for a moment to removed files that are still open.
std::vector<std::string> FolderOrder(const std::filesystem::path& folder);
// The folder's entry names, sorted.
std::set<std::string> FolderNames(const std::filesystem::path& folder);
// Hex digest of a file's bytes (FNV-1a 64), for comparing copies.
std::string Digest(const std::filesystem::path& path);
// The whole content of a file; empty when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
// Overwrites one byte of an existing file, so a byte that lands in the wrong place of a copy of
// an otherwise sparse file shows in its digest.
void MarkByte(const std::filesystem::path& path, std::uint64_t offset, char value);

// The system's words for a file that is not there, as an error message gives them ("No such file
// or directory" on Linux; Windows words its own).
std::string MissingFileReason();

// Whether text holds part, and how many times (overlapping matches counted).
bool Contains(std::string_view text, std::string_view part);
std::size_t Count(std::string_view text, std::string_view part);

}  // namespace tessaly::test
