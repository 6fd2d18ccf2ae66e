#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/digest.h"
#include "platform/result.h"

// Checksum files as publishers ship them beside their downloads (SHA256SUMS, name.iso.sha256):
// the lines of sha256sum and its kin, in their text (GNU) or tagged (BSD) form. A checksum file is
// outside input: its size is bounded, and what does not parse is reported with its line number.
namespace tessaly::store {

// The most a checksum file may hold; publishers' files are a few kilobytes.
inline constexpr std::uint64_t MaxChecksumFileBytes = 4 * 1024 * 1024;

struct ChecksumEntry {
    std::string name;  // as the line gives it, unescaped; empty for a line of the checksum alone
    std::string hex;   // lower case
    std::size_t line = 0;
};

struct ChecksumProblem {
    std::size_t line = 0;  // 0: the file as a whole
    std::string text;
};

struct ChecksumList {
    std::vector<ChecksumEntry> entries;  // in the file's order, one per name
    std::vector<ChecksumProblem> problems;
    std::vector<std::string> conflicting;  // names given different checksums: in no entry
};

// Reads the lines of the algorithm: "<hex>  name" and "<hex> *name" (GNU, a leading backslash
// marking a name with \\, \n or \r escaped as sha256sum writes it, or with \xHH as ChecksumLine
// writes the other control bytes), "TAG (name) = <hex>" (BSD, TAG as AlgorithmTag gives it), and
// a line of the checksum alone. A line may end in CR LF; empty
// lines and lines that begin with # are passed over. A name given twice with different checksums
// is a problem and neither line is used.
ChecksumList ParseChecksums(std::string_view text, platform::DigestAlgorithm algorithm);

// Reads and parses a checksum file. Anything but a regular file (a pipe, a folder, a device) is
// refused without waiting on it, and so is a file larger than MaxChecksumFileBytes.
Result<ChecksumList> ReadChecksumFile(const std::filesystem::path& path,
                                      platform::DigestAlgorithm algorithm);

// The SHA-256 that a checksum file beside a source gives for it.
struct PublishedChecksum {
    std::filesystem::path file;  // the checksum file
    std::size_t line = 0;
    std::string hex;
};

// Looks for the source's SHA-256 in "<source>.sha256" (its lines for the source's file name, or a
// line of the checksum alone), then in "SHA256SUMS" of the source's folder. Nothing when neither
// file is there or SHA256SUMS does not name the source. A checksum file that is there but cannot
// be read, gives the source two different checksums, or (<source>.sha256) names only other files,
// is an error: what it says cannot be taken.
Result<std::optional<PublishedChecksum>> FindPublishedChecksum(const std::filesystem::path& source);

// The file of the checksum file's own folder that a line's name stands for: the name, with any
// leading "./" taken off ("./movie.iso" names movie.iso). Empty for a name of a file in another
// folder ("amd64/movie.iso", "../movie.iso", "/movie.iso"): that line is not one for movie.iso.
std::string_view ChecksumFileName(std::string_view name);

// The line for one name as sha256sum writes it: "<hex>  name"; when the name holds a backslash, a
// newline or a carriage return, the line begins with a backslash and they are written \\, \n and
// \r. Every other control character (U+0000 to U+001F, U+007F, U+0080 to U+009F) and every byte
// that is no UTF-8 is written \xHH, one per byte, in an escaped line as well: the line then holds
// nothing a terminal obeys, and ParseChecksums reads back the very name.
std::string ChecksumLine(std::string_view hex, std::string_view name);

}  // namespace tessaly::store
