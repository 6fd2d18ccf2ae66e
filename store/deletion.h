#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder.h"
#include "platform/result.h"

// The deletion of an image's files from the store.
namespace tessaly::store {

// One entry of the store with what tells it from another file of the same name: the entry's
// kind, and for a file its identity (device and number), size and time of last change.
struct StemFile {
    std::string name;
    platform::EntryKind kind = platform::EntryKind::File;
    std::optional<std::uint64_t> device;
    std::optional<std::uint64_t> number;
    std::optional<std::uint64_t> size;
    std::optional<std::int64_t> modified;  // in the file system's own ticks
    bool operator==(const StemFile&) const = default;
};

// Every entry of the store of one stem, as a deletion of it finds them (see DeleteImageFiles):
// what a question about deleting the image names, kept to check that the answer still applies.
struct StemFiles {
    std::string stem;
    std::vector<StemFile> files;  // sorted by name
    bool operator==(const StemFiles&) const = default;
};

// The entries of the stem now; an unreadable store is an error.
Result<StemFiles> ReadStemFiles(const std::filesystem::path& storeFolder, std::string_view stem);

struct DeleteResult {
    std::vector<std::string> deleted;  // names removed from the store, in the order removed
    std::vector<Error> failures;       // files (or folders) with the stem that stayed, and why
    bool refused = false;  // the stem names no store entry (reason NoImage): nothing was looked at
    // The files of the stem are not those the person was asked about: nothing was deleted.
    bool changed = false;
};

// Deletes every file of the store folder whose FileStem equals stem exactly (but for the case of
// A to Z where the store ignores it, see StoreIgnoresCase), whatever its extension. Only files are
// deleted: a folder with the stem stays and is reported. Touches nothing outside the store folder.
// The image files of the stem go first, and their removal is made durable before any other file
// goes; when one of them stays, or its removal cannot be made durable, every other file stays too,
// so an interrupted deletion never leaves a shorter chain that looks complete. An empty stem
// (".iso", ".hidden") names no image and is refused.
// With `asked` (what a question about the deletion showed, see ReadStemFiles), the files of the
// stem are read again under the locks and compared: when another program changed, added or
// removed one meanwhile, nothing is deleted and `changed` says so.
DeleteResult DeleteImageFiles(const std::filesystem::path& storeFolder, std::string_view stem,
                              const StemFiles* asked = nullptr);

}  // namespace tessaly::store
