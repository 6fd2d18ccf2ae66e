#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/result.h"

// The store's images as the device shows them, each with the part files of its chain.
namespace tessaly::store {

// The folder of the device's root that holds its images; store::Store opens it.
inline constexpr std::string_view StoreFolderName = "_iso";

// One image of the store with the part files that hang under it.
struct StoredImage {
    std::string name;                // the image file's name as the folder returns it
    std::vector<std::string> parts;  // part files of exactly the same stem, in folder order
    // Files of exactly the same stem that an interrupted sort left in one of its temporary
    // folders of the store, as "folder/name": the chain is not whole while they are away.
    std::vector<std::string> stranded{};
    // Files of the chain that an interrupted transfer's undo found gone when it put the image's
    // own file back (see CutRecord): the chain is not whole, however whole its files look.
    std::vector<std::string> lost{};
    // The store ignores letter case (see StoreIgnoresCase): "exactly the same stem" above means
    // the same but for the case of A to Z, and the status rule takes the names as the volume does.
    bool ignoreCase = false;
    // The image file's FolderEntry::id: describing many images in this order looks at their
    // files (written one after another, each chain with its image) with fewer jumps.
    std::uint64_t fileId = 0;
};

// The store's images in the order the file system returns its entries (every entry whose name
// is an image file name, folders included), each with every part file name whose FileStem equals
// the image's FileStem exactly (case included); a part goes to the first image of its stem. Part
// files without an image are not listed. Image and part files of the stem in a sort's temporary
// folder (a folder directly in the store, never a link) are the image's stranded files; the files
// that an undo's record (see CutRecord) names for the image of its name are its lost
// files. Linear in
// the number of entries. A missing store folder gives an empty list; an enumeration that fails is
// an error.
// Where the store ignores letter case, as FAT does, names that differ only in the case of A to Z
// are one name: stems are compared that way, so "movie.IS1" hangs under "Movie.iso". The first
// form probes the store (StoreIgnoresCase); the second is given the answer.
Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder);
Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder,
                                           bool ignoreCase);

// A folder a sort of the store moves its files through (see IsSortFolderName): the name, and a
// folder itself, never a link.
bool IsSortFolder(const platform::FolderEntry& entry);

// Image and part files of the stem (letter case of A to Z ignored, as FAT ignores it) that an
// interrupted sort left in its temporary folders of the store, as "folder/name".
std::vector<std::string> StrandedFilesOf(const std::filesystem::path& storeFolder,
                                         std::string_view stem);

// The listed image that `name` names, as the volume opens it: the image of exactly that name, or
// else, where the listing ignored letter case (StoredImage::ignoreCase), the first whose name
// differs from it only in the case of A to Z ("movie.iso" for "Movie.iso" on FAT). Null when the
// listing has none: a store that keeps case takes names exactly.
const StoredImage* ImageNamed(const std::vector<StoredImage>& images, std::string_view name);

}  // namespace tessaly::store
