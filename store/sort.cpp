/*
 * Flattens a listing into the entry names a rewrite will follow, and runs recovery, listing and
 * rewrite in that sequence. Prepare fills the shared outcome_ and Rewrite reads its names back, so
 * Prepare must run first. When recovery cannot take the store or the listing fails, the names stay
 * empty, and that alone keeps Rewrite from moving anything.
 */
#include "store/sort.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "platform/paths.h"
#include "store/name_order.h"
#include "store/store.h"

namespace tessaly::store {
namespace {

// Images by the place of their name in what the view shows, parts by theirs among their image's;
// a name not shown goes after every shown one, and among those the listing's order holds.
void SortByPlace(std::vector<StoredImage>& images, const std::vector<std::string>& shown) {
    std::unordered_map<std::string, std::size_t> place;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // A name shown twice keeps its first place, as try_emplace leaves an existing key alone.
        place.try_emplace(shown[i], i);
    }
    const auto placeOf = [&](const std::string& name) {
        const auto found = place.find(name);
        // Names not shown tie at one past the last place, and the stable sorts leave ties as
        // listed: with c, a shown, a listing of a, b, c, d gets places 1, 2, 0, 2 and becomes c,
        // a, b, d.
        return found == place.end() ? shown.size() : found->second;
    };
    const auto before = [&](const std::string& a, const std::string& b) {
        return placeOf(a) < placeOf(b);
    };
    std::stable_sort(images.begin(), images.end(), [&](const StoredImage& a, const StoredImage& b) {
        return before(a.name, b.name);
    });
    for (auto& image : images) {
        std::stable_sort(image.parts.begin(), image.parts.end(), before);
    }
}

}  // namespace

std::vector<std::string> NamesInOrder(std::vector<StoredImage> listed, const SortOrder& order) {
    switch (order.by) {
        case SortOrder::By::Listing:
            break;
        case SortOrder::By::Ascending:
        case SortOrder::By::Descending:
            SortByName(listed, NameOrder(order.by == SortOrder::By::Descending));
            break;
        case SortOrder::By::Shown:
            SortByPlace(listed, order.shown);
            break;
    }
    std::vector<std::string> names;
    for (auto& image : listed) {
        names.push_back(std::move(image.name));
        names.insert(names.end(), std::make_move_iterator(image.parts.begin()),
                     std::make_move_iterator(image.parts.end()));
    }
    return names;
}

bool ErrorBeforeMoving(const ReorderResult& result) {
    // Once a temporary folder is set, only an error whose path is that folder counts as early; one
    // with another path counts as late.
    return result.error && (result.tempFolder.empty() ||
                            result.error->path == platform::Utf8FromPath(result.tempFolder));
}

std::string NoDirectoryOrderText(std::string_view fileSystem) {
    return "its file system (" + std::string(fileSystem) + ") does not keep a directory order";
}

// A stop or an order not kept is no failure here: such a run is neither Failed nor Clean.
bool SortOutcome::Failed() const {
    return RecoveryFailed() || listError ||
           (reorder &&
            (reorder->error || !reorder->notMovedOut.empty() || !reorder->notMovedBack.empty()));
}

bool SortOutcome::Clean() const {
    return !Failed() && (!reorder || reorder->Clean());
}

void SortRun::Prepare() {
    // Recovery goes before the listing so that entries it brings back are listed and sorted too.
    // Its other failures don't end the sort; they stay in the outcome for Failed to report.
    outcome_.recovery = store_.RecoverStranded();
    if (outcome_.recovery.notTaken) {
        // The rewrite would be refused for the same reason: the sort ends here, and says it once.
        return;
    }
    auto listed = store_.List();
    if (!listed) {
        outcome_.listError = listed.error();
        return;
    }
    outcome_.names = NamesInOrder(std::move(listed.value()), order_);
}

void SortRun::Rewrite(const std::atomic<bool>* stop, const ReorderHooks& hooks) {
    if (!HasWork()) {
        return;
    }
    outcome_.reorder = store_.Reorder(outcome_.names, stop, hooks);
}

SortOutcome SortStore(const Store& store, const SortOrder& order, const std::atomic<bool>* stop,
                      const ReorderHooks& hooks) {
    SortRun run(store, order);
    run.Prepare();
    run.Rewrite(stop, hooks);
    // Outcome refers into the local run, so the return by value copies it before run is destroyed.
    return run.Outcome();
}

}  // namespace tessaly::store
