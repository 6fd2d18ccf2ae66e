#pragma once

#include <filesystem>
#include <vector>

namespace tessaly::test {

// True when the files, read one after the other, hold exactly the bytes of the source: a chain
// of stored files against the image it came from, or one file against another. Stretches that
// are holes in both are skipped unread (SEEK_DATA), so sparse images of gigabytes cost little.
// A file that cannot be opened or sized holds no source's bytes. Linux.
bool SameBytes(const std::vector<std::filesystem::path>& files,
               const std::filesystem::path& source);

}  // namespace tessaly::test
