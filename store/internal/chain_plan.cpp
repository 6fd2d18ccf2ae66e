#include "store/internal/chain_plan.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "platform/paths.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

class Planner {
  public:
    Planner(const std::vector<FolderEntry>& entries, std::string_view name, bool ignoreCase)
        : entries_(entries), name_(name), ignoreCase_(ignoreCase) {
        // The listing's rule: a part file hangs under the first image file of exactly its stem
        // (but for letter case, where the folder ignores it).
        for (const auto& entry : entries_) {
            if (IsImageFileName(entry.name)) {
                // try_emplace keeps the first image seen for a stem, so the order of the entries
                // decides which image owns the parts.
                firstImageOfStem_.try_emplace(NameKey(FileStem(entry.name), ignoreCase_),
                                              entry.name);
            }
        }
    }

    Result<ChainPlan> Plan(int count) {
        ChainPlan plan;
        // The listing gives a part to the first image of its stem: another image of this stem
        // (where the store keeps case, one whose extension differs in case alone) would share
        // the chain, and the head of one would be listed without its parts.
        const std::string stemKey = NameKey(FileStem(name_), ignoreCase_);
        for (const auto& entry : entries_) {
            if (IsImageFileName(entry.name) && !Same(entry.name, name_) &&
                NameKey(FileStem(entry.name), ignoreCase_) == stemKey) {
                return Refuse("the store holds " + entry.name +
                              ", an image of the same stem, and the listing would give the "
                              "parts of one to the other; rename the file before transferring "
                              "it, or delete " +
                              entry.name + " first");
            }
        }
        const std::vector<std::string> chain = ChainNames(name_);
        for (int p = 0; p < count && p < static_cast<int>(chain.size()); ++p) {
            const std::string& x = chain[static_cast<std::size_t>(p)];
            // FAT takes the two spellings for one file whatever this folder does, and the device
            // is FAT: a chain that names its own file twice is refused everywhere.
            if (p > 0 && LowerAZ(x) == LowerAZ(name_)) {
                return Refuse("its stored file " + std::to_string(p + 1) + " would be named " + x +
                              ", which is its own name (a name that ends in 1 to 9 or a to n "
                              "comes back in its chain); rename the file before transferring it");
            }
            if (auto other = OtherClaimant(x)) {
                return Refuse((p == 0 ? std::string("the name")
                                      : "its stored file " + std::to_string(p + 1) + " " + x) +
                              " would be listed as a file of the image " + *other +
                              " already in the store; rename the file before transferring it");
            }
            for (const auto* entry : EntriesNamed(x)) {
                if (entry->kind == EntryKind::Folder || entry->kind == EntryKind::Other) {
                    return NotAFile(*entry);
                }
                if (auto other = OtherClaimant(entry->name)) {
                    return Refuse("its stored file " + x + " would replace " + entry->name +
                                  ", a file of the image " + *other);
                }
                if (p == 0) {
                    plan.earlierOwn.push_back(entry->name);
                }
            }
            plan.names.push_back(x);
        }
        for (std::size_t p = plan.names.size(); p < chain.size(); ++p) {
            for (const auto* entry : EntriesNamed(chain[p])) {
                if (Same(entry->name, name_) || OtherClaimant(entry->name)) {
                    continue;  // never the own name, never another image's file
                }
                if (entry->kind == EntryKind::Folder || entry->kind == EntryKind::Other) {
                    return NotAFile(*entry);
                }
                plan.stale.push_back(entry->name);
            }
        }
        const std::string key = ChainKey(name_);
        for (const auto& entry : entries_) {
            const auto file = ParseTransferFileName(entry.name);
            if (file && file->kind == TransferFileKind::Cut && file->key == key) {
                plan.cutRecords.push_back(entry.name);
            }
        }
        if (!plan.earlierOwn.empty()) {
            plan.earlierFiles = 1;
            while (plan.earlierFiles < static_cast<int>(chain.size()) &&
                   HoldsEarlierFile(chain[static_cast<std::size_t>(plan.earlierFiles)])) {
                ++plan.earlierFiles;
            }
        }
        return plan;
    }

  private:
    // Whether an entry of this chain name is a file of the earlier image of the name: one that
    // the plan replaces or removes as stale.
    bool HoldsEarlierFile(const std::string& name) const {
        const auto entries = EntriesNamed(name);
        return std::any_of(entries.begin(), entries.end(), [&](const FolderEntry* entry) {
            return !Same(entry->name, name_) && !OtherClaimant(entry->name) &&
                   entry->kind != EntryKind::Folder && entry->kind != EntryKind::Other;
        });
    }

    bool Same(std::string_view a, std::string_view b) const {
        return ignoreCase_ ? LowerAZ(a) == LowerAZ(b) : a == b;
    }

    std::vector<const FolderEntry*> EntriesNamed(std::string_view name) const {
        std::vector<const FolderEntry*> found;
        for (const auto& entry : entries_) {
            if (Same(entry.name, name)) {
                found.push_back(&entry);
            }
        }
        return found;
    }

    // The image of the store that the listing would give a file of this name to, when that image
    // is not the one being stored.
    std::optional<std::string> OtherClaimant(const std::string& file) const {
        // An image file name claims itself, whether or not the store has such an entry; a part
        // name goes to the image indexed for its stem.
        std::string image;
        if (IsImageFileName(file)) {
            image = file;
        } else if (IsPartFileName(file)) {
            auto found = firstImageOfStem_.find(NameKey(FileStem(file), ignoreCase_));
            // A part whose stem has no image among the entries belongs to nobody, so a chain may
            // replace it or remove it as stale.
            if (found == firstImageOfStem_.end()) {
                return std::nullopt;
            }
            image = found->second;
        } else {
            return std::nullopt;
        }
        if (Same(image, name_)) {
            return std::nullopt;
        }
        return image;
    }

    Error Refuse(std::string detail) const {
        return MakeError(name_, std::move(detail), Reason::Collision);
    }

    Error NotAFile(const FolderEntry& entry) const {
        return Refuse("the store holds " + entry.name +
                      ", which is not a file, under a name of its chain; move it away first");
    }

    // Held by reference, and EntriesNamed returns pointers into it, so the entries must outlive
    // the planner and stay unchanged.
    const std::vector<FolderEntry>& entries_;
    std::string name_;
    bool ignoreCase_;
    std::unordered_map<std::string, std::string> firstImageOfStem_;
};

}  // namespace

Result<ChainPlan> PlanChain(const std::vector<FolderEntry>& entries, std::string_view name,
                            int count, bool ignoreCase) {
    return Planner(entries, name, ignoreCase).Plan(count);
}

}  // namespace tessaly::store
