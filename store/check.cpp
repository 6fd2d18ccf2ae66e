#include <algorithm>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "library.h"
#include "naming.h"
#include "paths.h"
#include "transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string name;
    fs::path path;
    bool isFile = false;
    bool isFolder = false;
    std::uint64_t size = 0;
};

// ".iso_temp" or ".iso_temp" followed by a number: the folders a reorder works in.
bool IsTempFolderName(std::string_view name) {
    constexpr std::string_view base = ".iso_temp";
    return name.starts_with(base) && std::all_of(name.begin() + base.size(), name.end(),
                                                 [](char c) { return c >= '0' && c <= '9'; });
}

// A transfer of the key holds its lock for as long as it runs.
bool TransferRunning(const std::filesystem::path& storeFolder, const std::string& key) {
    return platform::NameLock::IsHeld(platform::JoinPath(storeFolder, LockFileName(key)));
}

// The lower-cased names of an image's stored files in chain order (the own name first).
std::vector<std::string> ChainNames(const std::string& image) {
    std::vector<std::string> names;
    for (int k = 0; k != PartIndexEnd; k = NextPartIndex(k)) {
        names.push_back(LowerAZ(PartName(image, k)));
    }
    return names;
}

class Checker {
  public:
    explicit Checker(std::uint64_t partSize) : partSize_(partSize) {}

    std::vector<Finding> Run(const fs::path& storeFolder) {
        if (!Read(storeFolder)) {
            return std::move(findings_);
        }
        for (const auto& entry : entries_) {
            if (entry.isFile && IsImageFileName(entry.name)) {
                imageOfStem_.try_emplace(FileStem(entry.name), &entry);
                imageOfLowerStem_.try_emplace(LowerAZ(FileStem(entry.name)), &entry);
            }
        }
        for (const auto& entry : entries_) {
            if (entry.isFolder && IsTempFolderName(entry.name)) {
                CheckTempFolder(entry);
            } else if (auto leftover = ParseTransferFileName(entry.name);
                       leftover && !TransferRunning(storeFolder, leftover->key)) {
                Add("transfer-leftover", entry.name,
                    leftover->kind == TransferFileKind::Temp
                        ? "a temporary file of a transfer that was interrupted; it is no image "
                          "and `check --fix` removes it"
                        : "the lock file of a transfer that was interrupted; `check --fix` "
                          "removes it");
            } else if (entry.isFile && IsPartFileName(entry.name)) {
                PlacePart(entry);
            }
        }
        for (const auto& entry : entries_) {
            auto image = imageOfStem_.find(FileStem(entry.name));
            if (image != imageOfStem_.end() && image->second == &entry) {
                CheckChain(entry);
            }
        }
        return std::move(findings_);
    }

  private:
    bool Read(const fs::path& storeFolder) {
        std::error_code ec;
        fs::directory_iterator it(storeFolder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            Entry entry{platform::Utf8FromPath(it->path().filename()), it->path()};
            std::error_code typeError;
            entry.isFile = it->is_regular_file(typeError);
            entry.isFolder = it->is_directory(typeError);
            if (entry.isFile) {
                entry.size = it->file_size(typeError);
            }
            entries_.push_back(std::move(entry));
        }
        if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
            // A store that cannot be read must not pass for a clean one.
            Add("unreadable", platform::Utf8FromPath(storeFolder),
                "the store cannot be read: " + ec.message());
            return false;
        }
        return true;
    }

    void CheckTempFolder(const Entry& entry) {
        std::error_code ec;
        if (!fs::is_empty(entry.path, ec) || ec) {
            Add("temp-folder", entry.name,
                "a temporary folder of an interrupted reorder still holds entries; move them "
                "back into the store");
        }
    }

    void PlacePart(const Entry& entry) {
        std::string stem = FileStem(entry.name);
        auto image = imageOfStem_.find(stem);
        if (image == imageOfStem_.end()) {
            auto other = imageOfLowerStem_.find(LowerAZ(stem));
            if (other != imageOfLowerStem_.end()) {
                Add("case-mismatch", entry.name,
                    "belongs to " + other->second->name +
                        " only if letter case is ignored: the listing does not show it and "
                        "deleting the image leaves it");
            } else {
                Add("orphan", entry.name, "no image file of this stem is in the store");
            }
            return;
        }
        auto& chain = chains_[image->second];
        auto names = ChainNames(image->second->name);
        auto at = std::find(names.begin() + 1, names.end(), LowerAZ(entry.name));
        int position = static_cast<int>(at - names.begin());
        if (at == names.end() || chain.contains(position)) {
            Add("outside-chain", entry.name,
                "not a name of the chain of " + image->second->name +
                    ", so the copy-back never reads it");
            return;
        }
        chain[position] = &entry;
    }

    void CheckChain(const Entry& image) {
        std::map<int, const Entry*> chain = chains_[&image];
        chain[0] = &image;
        int last = chain.rbegin()->first;
        for (const auto& [position, entry] : chain) {
            if (position > 0 && !chain.contains(position - 1)) {
                Add("gap", entry->name,
                    "follows the missing " + PartName(image.name, PartIndexAt(position - 1)) +
                        "; the copy-back cannot join " + image.name);
            }
            if (entry->size > partSize_) {
                Add("oversize", entry->name,
                    "holds " + std::to_string(entry->size) + " bytes, more than a stored file " +
                        "may hold (" + std::to_string(partSize_) + ")");
            } else if (position < last && entry->size != partSize_) {
                Add("short-part", entry->name,
                    "holds " + std::to_string(entry->size) + " bytes; every stored file but " +
                        "the last of a chain holds " + std::to_string(partSize_));
            }
        }
    }

    static int PartIndexAt(int position) {
        int k = 0;
        for (int i = 0; i < position; ++i) {
            k = NextPartIndex(k);
        }
        return k;
    }

    void Add(std::string kind, std::string file, std::string text) {
        findings_.push_back({std::move(kind), std::move(file), std::move(text)});
    }

    std::uint64_t partSize_;
    std::vector<Entry> entries_;
    std::unordered_map<std::string, const Entry*> imageOfStem_;
    std::unordered_map<std::string, const Entry*> imageOfLowerStem_;
    // Part files by chain position (1 for the first part file), per image.
    std::unordered_map<const Entry*, std::map<int, const Entry*>> chains_;
    std::vector<Finding> findings_;
};

}  // namespace

std::vector<Repair> FixStore(const std::filesystem::path& storeFolder) {
    std::vector<Repair> repairs;
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(storeFolder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(platform::Utf8FromPath(it->path().filename()));
    }
    for (const auto& name : names) {
        auto leftover = ParseTransferFileName(name);
        if (!leftover) {
            continue;
        }
        // Held while the file goes, so a transfer of that name cannot begin meanwhile.
        auto lockPath = platform::JoinPath(storeFolder, LockFileName(leftover->key));
        auto lock = platform::NameLock::Acquire(lockPath);
        if (!lock) {
            if (lock.error().code == std::errc::device_or_resource_busy) {
                continue;  // a transfer is running: its files are no leftovers
            }
            repairs.push_back({name, false, "not removed: " + lock.error().Message()});
            continue;
        }
        if (leftover->kind == TransferFileKind::Lock) {
            lock.value().Release();  // removes the lock file itself
            repairs.push_back({name, !fs::exists(fs::symlink_status(lockPath, ec)),
                               "removed the lock file of an interrupted transfer"});
            continue;
        }
        if (auto removed = platform::RemoveName(platform::JoinPath(storeFolder, name)); !removed) {
            repairs.push_back({name, false, "not removed: " + removed.error().Message()});
        } else {
            repairs.push_back({name, true, "removed a temporary file of an interrupted transfer"});
        }
    }
    return repairs;
}

std::vector<Finding> CheckStore(const std::filesystem::path& storeFolder, std::uint64_t partSize) {
    return Checker(partSize).Run(storeFolder);
}

}  // namespace tessaly::store
