#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/file.h"
#include "platform/result.h"

// The store's lock, taken by every run that changes the store, in this program and in any other
// on this machine (two windows, a window and a script): transfers and deletions share it, so they
// run side by side (each also holds the lock of its own name), while a sort or a repair has it
// alone and never interleaves with them.
namespace tessaly::store {

// The lock file of the store: ".~lock-store". Like the transfer's files, no listing takes its name
// for an image or a part.
inline constexpr std::string_view StoreLockName = ".~lock-store";

enum class StoreWork {
    Transfer,  // shared
    Deletion,  // shared
    Sort,      // alone
    Repair,    // alone
};

// The store's lock as a run holds it; a sort also holds the sort's own lock file, which tells
// others that the store is being sorted rather than repaired.
struct StoreLock {
    platform::NameLock store;
    platform::NameLock sort;
};

// Takes the store's lock for the work, waiting up to `wait` while others hold it (a stop request,
// when stop is given, ends the wait at once). Busy, the error (kind Busy) says which work holds the
// store. The store folder that is a link to another place
// is refused first: nothing is ever written, moved or removed through it. A store whose lock
// cannot be made because nothing can be written there (a missing or read-only folder) gives no
// lock and no error: the work itself then reports why it cannot change anything.
Result<std::optional<StoreLock>> LockStore(
    const std::filesystem::path& storeFolder, StoreWork work,
    const std::atomic<bool>* stop = nullptr,
    std::chrono::milliseconds wait = std::chrono::milliseconds(900));

// An error when the store folder is a link (to a folder elsewhere, or to nothing).
std::optional<Error> StoreFolderIsLink(const std::filesystem::path& storeFolder);

struct StrandedRecovery;
// What the recovery does with a chain that the sort's record shows cut: a sort keeps its files in
// the temporary folder (the listing then finds the chain not whole), the repair removes them.
enum class CutChainsAre { Kept, Removed };
// RecoverStrandedFiles for a caller that holds the store's lock alone already.
StrandedRecovery RecoverStrandedFilesLocked(const std::filesystem::path& storeFolder,
                                            CutChainsAre cutChains);

// True while a sort or a repair has the store's lock alone.
bool StoreHeldAlone(const std::filesystem::path& storeFolder);

}  // namespace tessaly::store
