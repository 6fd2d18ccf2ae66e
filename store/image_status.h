#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "library.h"
#include "naming.h"

// What the store says about one image: its stored files, their sizes and whether they form a whole.
namespace tessaly::store {

struct StoredFileInfo {
    std::string name;
    std::optional<std::uint64_t> size;  // nothing when the entry cannot be measured
};

enum class ImageStatus {
    Complete,    // the own file and its parts form a whole chain
    Incomplete,  // a gap, a wrong size or a name outside the chain
    Unreadable,  // a stored file could not be measured
};

struct ImageInfo {
    std::string name;
    std::vector<StoredFileInfo> files;  // the own file first, then its parts in folder order
    std::optional<std::uint64_t> size;  // the sum of the files, nothing when one is unmeasurable
    ImageStatus status = ImageStatus::Unreadable;
};

// Complete when the files are exactly PartName(name, k) for the first n part indices, every one
// but the last holds exactly partSize bytes and the last at most partSize. Folder order does not
// matter; files[0] is the own file.
ImageStatus StatusOf(const std::string& name, const std::vector<StoredFileInfo>& files,
                     std::uint64_t partSize = PartSize);

// Measures the image's stored files in the store folder.
ImageInfo DescribeImage(const StoredImage& image, const std::filesystem::path& storeFolder,
                        std::uint64_t partSize = PartSize);

// "complete", "incomplete", "unreadable": the words of the text output and of the JSON.
const char* StatusWord(ImageStatus status);

}  // namespace tessaly::store
