#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "store/check.h"
#include "store/listing.h"
#include "store/naming.h"

// The one rule that says whether an image of the store is complete, and if not, why. The listing,
// check, the copy-back, deletion and the window all take an image's state from here.
namespace tessaly::store {

struct StoredFileInfo {
    StoredFileInfo() = default;
    StoredFileInfo(std::string fileName, std::optional<std::uint64_t> fileSize)
        : name(std::move(fileName)), size(fileSize) {}

    std::string name;
    std::optional<std::uint64_t> size;  // nothing when the entry cannot be measured
    std::string unreadable{};           // why it cannot be measured
    bool folder = false;                // a folder holds the name
};

enum class ImageStatus {
    Complete,    // the own file and its parts form a whole chain
    Incomplete,  // a gap, a wrong size, a name outside the chain or a folder
    Unreadable,  // a stored file could not be measured
};

// One thing that keeps an image from being complete.
struct ChainProblem {
    FindingKind kind = FindingKind::Gap;  // one of the status rule's kinds
    std::string file;                     // the store entry concerned
    std::string text;                     // one line for a person, naming what is missing or wrong
    Remedy remedy = Remedy::None;         // what mends it, for each front end to word
};

struct ImageInfo {
    std::string name;
    std::vector<StoredFileInfo> files;  // the own file first, then its parts in folder order
    std::optional<std::uint64_t> size;  // the sum of the files, nothing when one is unmeasurable
    ImageStatus status = ImageStatus::Unreadable;
    std::vector<ChainProblem> problems;  // empty exactly when complete
    std::vector<std::string> chain;      // when complete: the files in chain order

    // "file: text" of the first problem; empty when complete.
    std::string Problem() const;
};

// Complete when the files are exactly PartName(name, k) for the first n part indices, every one
// but the last holds exactly partSize bytes and the last at most partSize. Folder order does not
// matter; files[0] is the own file. With ignoreCase (a store that ignores letter case, as FAT
// does) a file is the chain name that it spells but for the case of A to Z: the device opens it
// under that name.
std::vector<ChainProblem> ChainProblems(const std::string& name,
                                        const std::vector<StoredFileInfo>& files,
                                        std::uint64_t partSize = PartSize, bool ignoreCase = false);
ImageStatus StatusOf(const std::string& name, const std::vector<StoredFileInfo>& files,
                     std::uint64_t partSize = PartSize, bool ignoreCase = false);

// Measures the image's stored files in the store folder and applies the rule, taking letter case
// as the listing that gave the image did. The chain holds the files' names as the store spells
// them.
ImageInfo DescribeImage(const StoredImage& image, const std::filesystem::path& storeFolder,
                        std::uint64_t partSize = PartSize);
// The same in a store folder already open, as a listing that describes every image opens it once.
ImageInfo DescribeImage(const StoredImage& image, const platform::FolderFiles& storeFolder,
                        std::uint64_t partSize = PartSize);
// Every image of a listing described, in its order, the store folder opened once for all.
std::vector<ImageInfo> DescribeImages(const std::vector<StoredImage>& images,
                                      const std::filesystem::path& storeFolder,
                                      std::uint64_t partSize = PartSize);

// The image of the store with this exact name, described; nothing when the listing has no such
// image (a part file's name, a name of no entry). An unreadable store is an error.
Result<std::optional<ImageInfo>> FindImage(const std::filesystem::path& storeFolder,
                                           const std::string& name,
                                           std::uint64_t partSize = PartSize);

// The image that `name` names as the volume opens it, described: on a store that ignores letter
// case, "movie.iso" finds Movie.iso (see ImageNamed), and the description carries the name as the
// store spells it. What a person or a checksum list names is looked up here; FindImage takes the
// store's own spelling.
Result<std::optional<ImageInfo>> FindImageNamed(const std::filesystem::path& storeFolder,
                                                std::string_view name,
                                                std::uint64_t partSize = PartSize);

// "complete", "incomplete", "unreadable": the words of the text output and of the JSON.
const char* StatusWord(ImageStatus status);

}  // namespace tessaly::store
