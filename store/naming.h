#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// How the device stores an image: the part size, the names of an image's stored files and the
// name tests that tell image files and part files apart. Names are UTF-8 text.
namespace tessaly::store {

// 4 GiB less 1 MiB: the largest stored file, and exactly 32 760 copy blocks.
inline constexpr std::uint64_t PartSize = 4293918720ULL;
// Every copy moves data in blocks of this size through one buffer.
inline constexpr std::size_t BlockSize = 131072;
// A transfer flushes and records what it wrote at least every this many bytes of a stored file,
// so that one cut short goes on from there (see WriteImage); an image of one large file too.
inline constexpr std::uint64_t CheckpointLength = 1024ULL * 1024 * 1024;
// Names exist for this many stored files of one image: the own name and 23 part names.
inline constexpr int MaxStoredFiles = 24;
// The part index that ends the naming sequence.
inline constexpr int PartIndexEnd = 63;

// The name of the stored file with part index k: the name itself for 0, otherwise the name with
// its last character replaced by the character of code 48 + k ("1" to "9", "a" to "n").
std::string PartName(std::string_view name, int k);

// The part index after k: k + 1, except that 9 is followed by 49. PartIndexEnd ends the chain.
int NextPartIndex(int k);

// The names of an image's chain in order: its own name, then its parts; the first `count` of
// them, at most MaxStoredFiles.
std::vector<std::string> ChainNames(std::string_view name, int count = MaxStoredFiles);

// The position of `name` in the chain of `image`: 0 for the image's own name, then its parts in
// the order of ChainNames(image); -1 for a name that is none of them. With ignoreCase, names that
// differ only in the case of A to Z are the same name. Builds no name: a listing asks it for every
// file of a store.
int ChainPosition(std::string_view image, std::string_view name, bool ignoreCase);

// Stored files an image of the given size needs with parts of partSize bytes: at least 1, not
// capped at MaxStoredFiles.
int PartCount(std::uint64_t size, std::uint64_t partSize = PartSize);

// The length of the stored file at `position` (1 for the image's own file) of an image of the
// given size: partSize but for the last, 0 past it.
constexpr std::uint64_t StoredFileLength(std::uint64_t size, std::uint64_t partSize, int position) {
    const std::uint64_t start = static_cast<std::uint64_t>(position - 1) * partSize;
    return start >= size ? 0 : (size - start < partSize ? size - start : partSize);
}

// The largest image that fits in MaxStoredFiles stored files of partSize bytes.
constexpr std::uint64_t MaxImageSize(std::uint64_t partSize = PartSize) {
    return partSize * static_cast<std::uint64_t>(MaxStoredFiles);
}

// The text after the last path separator of the platform (the whole text when there is none).
std::string FileName(std::string_view path);

// From the last "." of the file name to its end, dot included; empty when there is no dot.
std::string Extension(std::string_view name);

// Lower-cases the letters A to Z only; every other character stays as it is.
std::string LowerAZ(std::string_view text);

// The 64-bit FNV-1a hash of the text's bytes: the same on every machine and in every version, so
// names made from it (a transfer's key, a join's partial file) are found again by a later run.
std::uint64_t NameHash(std::string_view text);

// The file name without its extension, letter case kept.
std::string FileStem(std::string_view name);

// True when the lower-cased extension is ".iso".
bool IsImageFileName(std::string_view name);

// True when the lower-cased extension begins with ".is" and is not ".iso".
bool IsPartFileName(std::string_view name);

// ".iso_temp" or ".iso_temp" followed by digits: the name of a folder a sort of the store moves
// its files through.
bool IsSortFolderName(std::string_view name);

// True for a plain name of an entry of the store, as every name read from the device must be
// before it is used: not empty, not "." or "..", no path separator, no NUL, at most 255 bytes.
bool IsPlainStoreName(std::string_view name);

// Why a name cannot be given to an image that the store is to hold, so that every command treats
// it as that image: the listing takes only image file names (IsImageFileName) for images, check
// --fix removes a part file name without its image as an orphan, and rm and the copy-back need a
// stem. None for a plain store name that is an image file name with a stem.
enum class ImageNameFault {
    None,
    NotPlain,    // not a plain store name (IsPlainStoreName)
    PartName,    // a part file's name, such as "y.is1"
    NotAnImage,  // no image file name: its extension is not ".iso"
    NoStem,      // nothing before ".iso", as in ".iso"
};
ImageNameFault ImageNameFaultOf(std::string_view name);

// The fault in words, for every front end; empty for None.
std::string ImageNameFaultText(ImageNameFault fault);

// True when the candidate is not an image file and its stem equals the image's stem, ignoring
// the case of A to Z. Both may be file names or full paths.
bool IsPartOf(std::string_view image, std::string_view candidate);

}  // namespace tessaly::store
