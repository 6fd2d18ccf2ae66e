#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "file.h"
#include "image_status.h"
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
    bool isFolder = false;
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

class Checker {
  public:
    explicit Checker(std::uint64_t partSize) : partSize_(partSize) {}

    std::vector<Finding> Run(const fs::path& storeFolder) {
        if (!Read(storeFolder)) {
            return std::move(findings_);
        }
        auto images = ListStore(storeFolder);
        if (!images) {
            Add("store-unreadable", platform::Utf8FromPath(storeFolder),
                "the store cannot be read: " + images.error().Message());
            return std::move(findings_);
        }
        std::unordered_map<std::string, std::string> imageOfStem;
        std::unordered_map<std::string, std::string> imageOfLowerStem;
        for (const auto& image : images.value()) {
            imageOfStem.try_emplace(FileStem(image.name), image.name);
            imageOfLowerStem.try_emplace(LowerAZ(FileStem(image.name)), image.name);
            // The status rule's own words: check reports exactly what keeps an image from
            // being complete.
            for (auto& problem : DescribeImage(image, storeFolder, partSize_).problems) {
                Add(std::move(problem.kind), std::move(problem.file), std::move(problem.text));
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
            } else if (IsPartFileName(entry.name) && !imageOfStem.contains(FileStem(entry.name))) {
                auto other = imageOfLowerStem.find(LowerAZ(FileStem(entry.name)));
                if (other != imageOfLowerStem.end()) {
                    Add("case-mismatch", entry.name,
                        "belongs to " + other->second +
                            " only if letter case is ignored: the listing does not show it and "
                            "deleting the image leaves it");
                } else {
                    Add("orphan", entry.name, "no image file of this stem is in the store");
                }
            }
        }
        return std::move(findings_);
    }

  private:
    bool Read(const fs::path& storeFolder) {
        std::error_code ec;
        auto status = fs::symlink_status(storeFolder, ec);
        if (fs::exists(status) && !fs::is_directory(fs::status(storeFolder, ec))) {
            Add("store-not-a-folder", platform::Utf8FromPath(storeFolder),
                "the store is not a folder, so the device finds no images; move this entry "
                "away and transfer the images again");
            return false;
        }
        fs::directory_iterator it(storeFolder, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            Entry entry{platform::Utf8FromPath(it->path().filename()), it->path()};
            std::error_code typeError;
            entry.isFolder = it->symlink_status(typeError).type() == fs::file_type::directory;
            entries_.push_back(std::move(entry));
        }
        if (ec && ec != std::errc::no_such_file_or_directory) {
            // A store that cannot be read must not pass for a clean one.
            Add("store-unreadable", platform::Utf8FromPath(storeFolder),
                "the store cannot be read: " + ec.message());
            return false;
        }
        return true;
    }

    void CheckTempFolder(const Entry& entry) {
        std::error_code ec;
        if (!fs::is_empty(entry.path, ec) || ec) {
            Add("temp-folder", entry.name,
                "a temporary folder of an interrupted sort still holds files; `check --fix` or "
                "the next sort moves them back into the store");
        }
    }

    void Add(std::string kind, std::string file, std::string text) {
        findings_.push_back({std::move(kind), std::move(file), std::move(text)});
    }

    std::uint64_t partSize_;
    std::vector<Entry> entries_;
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
