#include <algorithm>
#include <bit>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/folder.h"
#include "platform/paths.h"
#include "store/internal/journal.h"
#include "store/internal/store_entries.h"
#include "store/internal/store_lock.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

// Why a store folder could not be opened: no entry of its name is a device that holds no images
// yet (nothing); an entry of that name that is no folder (a file, a link to nothing) hides what
// the device should show, and so does a folder that cannot be read (an error).
std::optional<Error> WhyNotListed(const std::filesystem::path& storeFolder, std::error_code ec) {
    // Only a store folder that is not there is an empty store; one that cannot even be looked at
    // (a device that went, an I/O error) is an error.
    std::error_code statusError;
    if (!std::filesystem::exists(std::filesystem::symlink_status(storeFolder, statusError))) {
        const ErrorKind kind = KindOf(statusError);
        if (statusError && kind != ErrorKind::NotFound && kind != ErrorKind::NotAFolder) {
            return MakeError(platform::Utf8FromPath(storeFolder), statusError);
        }
        return std::nullopt;
    }
    if (!std::filesystem::is_directory(std::filesystem::status(storeFolder, statusError))) {
        return MakeError(platform::Utf8FromPath(storeFolder),
                         "is not a folder, so the device finds no images in it",
                         ErrorKind::NotAFolder);
    }
    return MakeError(platform::Utf8FromPath(storeFolder), ec);
}

// Calls visit(folder name, entry name) for each image or part file in a sort's temporary folder.
// What cannot be read there is the sort's leftover to report, not the caller's error.
template <typename Visit>
void VisitSortFolder(const std::filesystem::path& storeFolder, const std::string& folderName,
                     Visit visit) {
    auto entries = platform::ReadFolder(platform::JoinPath(storeFolder, folderName));
    if (!entries) {
        return;
    }
    for (const platform::FolderEntry& entry : entries.value()) {
        if (IsImageFileName(entry.name) || IsPartFileName(entry.name)) {
            visit(folderName, entry.name);
        }
    }
}

// The first image of each stem key, for finding the image that a part hangs under: an open table
// of image numbers by the key's hash, beside the keys in image order. A store of 100,000 entries
// looks a key up for every part, and a table of nodes scattered over the heap made each look-up a
// few cache misses: this one is two arrays.
class FirstImageOfStem {
  public:
    explicit FirstImageOfStem(std::size_t images)
        : slots_(std::bit_ceil(std::max<std::size_t>(2 * images, 16))) {
        keys_.reserve(images);
    }

    // Adds the key of image number keys_.size() (images are added in order, each once) unless an
    // earlier image has it.
    void Add(std::string key) {
        const std::size_t hash = std::hash<std::string>{}(key);
        Slot* slot = Find(key, hash);
        if (slot->image == kEmpty) {
            *slot = {hash, keys_.size()};
        }
        keys_.push_back(std::move(key));
    }

    // The number of the first image of the key; nothing when no image has it.
    std::optional<std::size_t> Of(const std::string& key) const {
        const Slot* slot = Find(key, std::hash<std::string>{}(key));
        return slot->image == kEmpty ? std::nullopt : std::optional<std::size_t>(slot->image);
    }

  private:
    static constexpr std::size_t kEmpty = static_cast<std::size_t>(-1);
    struct Slot {
        std::size_t hash = 0;
        std::size_t image = kEmpty;
    };

    // The key's slot, or the empty one where it would go. The table is at least twice as large
    // as the images, so an empty slot always ends the search.
    Slot* Find(const std::string& key, std::size_t hash) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.image == kEmpty || (slot.hash == hash && keys_[slot.image] == key)) {
                return const_cast<Slot*>(&slot);
            }
        }
    }

    std::vector<Slot> slots_;
    std::vector<std::string> keys_;  // every image's key, by image number
};

// An undo that put back an earlier image short of a file kept a record of it: the image of the
// name it gives is not whole while the record is there. A record that cannot be read or is
// malformed gives nothing here; check reports it.
// Where the store ignores letter case, the name is the image's whatever its case.
void AttachLostFiles(const std::filesystem::path& storeFolder,
                     const std::vector<std::string>& records, bool ignoreCase,
                     std::vector<StoredImage>& images) {
    if (records.empty()) {
        return;
    }
    std::unordered_map<std::string, std::size_t> imageNamed;
    for (std::size_t i = 0; i < images.size(); ++i) {
        imageNamed.try_emplace(NameKey(images[i].name, ignoreCase), i);
    }
    for (const auto& name : records) {
        auto record = ReadCutRecord(platform::JoinPath(storeFolder, name));
        if (!record) {
            continue;
        }
        if (auto found = imageNamed.find(NameKey(record.value().image, ignoreCase));
            found != imageNamed.end()) {
            images[found->second].lost.push_back(record.value().lost);
        }
    }
}

}  // namespace

bool IsSortFolder(const platform::FolderEntry& entry) {
    return entry.kind == platform::EntryKind::Folder && IsSortFolderName(entry.name);
}

Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder) {
    return ListStore(storeFolder, StoreIgnoresCase(storeFolder));
}

Result<std::vector<StoredImage>> ListStore(const std::filesystem::path& storeFolder,
                                           bool ignoreCase) {
    auto entries = ReadStoreEntries(storeFolder);
    if (!entries) {
        return entries.error();
    }
    return GroupStoreEntries(storeFolder, entries.value(), ignoreCase);
}

Result<std::vector<platform::FolderEntry>> ReadStoreEntries(
    const std::filesystem::path& storeFolder) {
    if (auto link = StoreFolderIsLink(storeFolder)) {
        return *link;
    }
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        if (auto why = WhyNotListed(storeFolder, entries.error().code)) {
            return *why;
        }
        return std::vector<platform::FolderEntry>{};
    }
    return entries;
}

std::vector<StoredImage> GroupStoreEntries(const std::filesystem::path& storeFolder,
                                           const std::vector<platform::FolderEntry>& entries,
                                           bool ignoreCase, std::vector<std::string>* unattached) {
    std::vector<StoredImage> images;
    // On a volume that ignores case, "Movie" and "movie" are one stem: the device reads
    // movie.IS1 as the second file of Movie.iso.
    const auto stemKey = [ignoreCase](const std::string& name) {
        return NameKey(FileStem(name), ignoreCase);
    };
    std::size_t imageCount = 0;
    for (const platform::FolderEntry& entry : entries) {
        imageCount += IsImageFileName(entry.name) ? 1 : 0;
    }
    FirstImageOfStem firstImageOfStem(imageCount);
    // A part may come before its image in the folder, so the parts wait until every image is
    // known, and the first image of each stem then takes them, in folder order.
    std::vector<const platform::FolderEntry*> parts;
    images.reserve(imageCount);
    parts.reserve(entries.size() - imageCount);
    std::vector<std::string> sortFolders;
    std::vector<std::string> cutRecords;
    for (const platform::FolderEntry& entry : entries) {
        if (IsSortFolder(entry)) {
            sortFolders.push_back(entry.name);
        } else if (auto file = ParseTransferFileName(entry.name);
                   file && file->kind == TransferFileKind::Cut) {
            cutRecords.push_back(entry.name);
        } else if (IsImageFileName(entry.name)) {
            firstImageOfStem.Add(stemKey(entry.name));
            images.push_back({entry.name, {}});
            images.back().ignoreCase = ignoreCase;
            images.back().fileId = entry.id;
        } else if (IsPartFileName(entry.name)) {
            parts.push_back(&entry);
        }
    }
    for (const platform::FolderEntry* part : parts) {
        if (auto found = firstImageOfStem.Of(stemKey(part->name))) {
            images[*found].parts.push_back(part->name);
        } else if (unattached != nullptr && part->kind != platform::EntryKind::Folder) {
            unattached->push_back(part->name);
        }
    }
    // A sort moves every file of the store out into its temporary folder and back: one that was
    // interrupted can leave the last parts of a chain there while the rest is back, a chain that
    // looks whole and is not.
    for (const auto& folder : sortFolders) {
        VisitSortFolder(storeFolder, folder,
                        [&](const std::string& folderName, const std::string& name) {
                            if (auto found = firstImageOfStem.Of(stemKey(name))) {
                                images[*found].stranded.push_back(folderName + "/" + name);
                            }
                        });
    }
    AttachLostFiles(storeFolder, cutRecords, ignoreCase, images);
    return images;
}

const StoredImage* ImageNamed(const std::vector<StoredImage>& images, std::string_view name) {
    const StoredImage* spelledOtherwise = nullptr;
    for (const StoredImage& image : images) {
        if (image.name == name) {
            return &image;
        }
        if (spelledOtherwise == nullptr && image.ignoreCase &&
            ChainPosition(image.name, name, true) == 0) {
            spelledOtherwise = &image;
        }
    }
    return spelledOtherwise;
}

std::vector<std::string> StrandedFilesOf(const std::filesystem::path& storeFolder,
                                         std::string_view stem) {
    std::vector<std::string> away;
    const std::string lowerStem = LowerAZ(stem);
    auto entries = platform::ReadFolder(storeFolder);
    if (!entries) {
        return away;
    }
    for (const platform::FolderEntry& entry : entries.value()) {
        if (!IsSortFolder(entry)) {
            continue;
        }
        VisitSortFolder(storeFolder, entry.name,
                        [&](const std::string& folderName, const std::string& name) {
                            if (LowerAZ(FileStem(name)) == lowerStem) {
                                away.push_back(folderName + "/" + name);
                            }
                        });
    }
    return away;
}

}  // namespace tessaly::store
