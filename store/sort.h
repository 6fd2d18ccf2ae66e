#pragma once

// The sort of a store, one use-case for the window and the command line alike: what an interrupted
// sort left comes back, the store is listed as it is now, its entries are put in the order asked
// (each image followed by its parts), and the folder is rewritten in that order. The outcome says
// what each step found; each front end words it in its own way.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "store/listing.h"
#include "store/reorder.h"

namespace tessaly::store {

class Store;

// The order a sort writes.
struct SortOrder {
    enum class By {
        Listing,     // the order the folder lists its entries in now
        Ascending,   // by name (NameOrder), images among images and parts among their image's
        Descending,  // the same, reversed
        Shown,       // the order a view shows: see `shown`
    };
    By by = By::Listing;
    // With Shown: the store's names as the view shows them, first to last (images and parts
    // alike). Images go by the place of their name, each followed by its parts by the places of
    // theirs; entries the view does not show (brought back from an interrupted sort, or stored
    // since the view was drawn) follow those it shows, in the listing's order.
    std::vector<std::string> shown{};
};

// The listed images' entry names in the order: each image followed by its parts.
std::vector<std::string> NamesInOrder(std::vector<StoredImage> listed, const SortOrder& order);

// The rewrite's error came before any entry moved (no lock, no temporary folder of its own),
// not from the final flush.
bool ErrorBeforeMoving(const ReorderResult& result);

// The reason both front ends give for an order that was not kept on a file system that orders
// its entries itself (ReorderResult::KeepsNoDirectoryOrder), each in a sentence of its own:
// "its file system (ext4) does not keep a directory order".
std::string NoDirectoryOrderText(std::string_view fileSystem);

// What a sort found at each of its steps.
struct SortOutcome {
    StrandedRecovery recovery;             // 1: what an interrupted sort left, brought back
    std::optional<Error> listError;        // 2: the store could not be listed, so nothing moved
    std::vector<std::string> names;        // 3: the entries in the order to write
    std::optional<ReorderResult> reorder;  // 4: the rewrite; none when there was nothing to
                                           //    write, or the listing failed

    bool RecoveryFailed() const { return !recovery.Clean(); }
    // Something could not be done to a file: recovery, listing or moving.
    bool Failed() const;
    // The rewrite was stopped before every entry had been moved out.
    bool Stopped() const { return reorder && reorder->stopped; }
    // Every step did what it was asked, the recovery included.
    bool Clean() const;
};

// One sort of a store, in two steps, so that a front end may look between reading the store and
// changing it (the window checks there that the device is still plugged in). The store must
// outlive the run.
class SortRun {
  public:
    SortRun(const Store& store, SortOrder order) : store_(store), order_(std::move(order)) {}

    // Steps 1 to 3: brings back what an interrupted sort left (never stopped: it only moves
    // files back), lists the store and puts its entries in order. A store that the recovery
    // could not take (recovery.notTaken) ends the sort there, with nothing to write.
    void Prepare();
    // Step 4, when there is something to write: rewrites the folder in the order (see
    // ReorderStore). Does nothing when the listing failed or gave no entries.
    void Rewrite(const std::atomic<bool>* stop, const ReorderHooks& hooks = {});
    // The listing gave entries to write.
    bool HasWork() const { return !outcome_.listError && !outcome_.names.empty(); }

    const SortOutcome& Outcome() const { return outcome_; }

  private:
    const Store& store_;
    SortOrder order_;
    SortOutcome outcome_;
};

// Both steps of a sort at once.
SortOutcome SortStore(const Store& store, const SortOrder& order, const std::atomic<bool>* stop,
                      const ReorderHooks& hooks = {});

}  // namespace tessaly::store
