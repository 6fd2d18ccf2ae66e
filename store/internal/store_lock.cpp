/*
 * Takes the store's lock by trying again until it is free, the wait is over or a stop is asked
 * for. A sort takes a second lock file once it has the first, and the error text for a busy store
 * is worked out from which of the two are held.
 */
#include "store/internal/store_lock.h"

#include <string>
#include <thread>

#include "platform/paths.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// Decides the lock mode in LockStore: work not named here shares the lock, so a new kind that
// needs the store to itself must be added.
bool Alone(StoreWork work) {
    return work == StoreWork::Sort || work == StoreWork::Repair;
}

// What keeps the lock from the caller, in a person's words.
std::string WhoHolds(const fs::path& lockPath) {
    // Called after a Busy try, so a lock that is not held alone is taken to be shared by transfers
    // or deletions.
    if (!platform::NameLock::IsHeld(lockPath)) {
        return "images are being transferred to or deleted from this store by another program "
               "or window; try again when that has ended";
    }
    if (platform::NameLock::IsHeld(lockPath.parent_path() / std::string(SortLockName))) {
        return "another program or window is sorting this store; try again when the sort has "
               "ended";
    }
    return "another program or window is repairing this store (a fix is running); try again "
           "when it has ended";
}

}  // namespace

std::optional<Error> StoreFolderIsLink(const fs::path& storeFolder) {
    std::error_code ec;
    // symlink_status does not follow the link, so one that leads nowhere is found too. A missing
    // folder is no link and passes.
    if (fs::is_symlink(fs::symlink_status(storeFolder, ec))) {
        return MakeError(platform::Utf8FromPath(storeFolder),
                         "is a link to another place, not the device's own folder; Tessaly "
                         "does not follow it, so nothing there was read or changed",
                         ErrorKind::NotAFolder);
    }
    return std::nullopt;
}

Result<std::optional<StoreLock>> LockStore(const fs::path& storeFolder, StoreWork work,
                                           const std::atomic<bool>* stop,
                                           std::chrono::milliseconds wait) {
    if (auto link = StoreFolderIsLink(storeFolder)) {
        return *link;
    }
    const auto lockPath = platform::JoinPath(storeFolder, StoreLockName);
    const auto mode = Alone(work) ? platform::LockMode::Exclusive : platform::LockMode::Shared;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto lock = platform::NameLock::Acquire(lockPath, mode);
        if (lock) {
            StoreLock held{std::move(lock.value()), {}};
            if (work == StoreWork::Sort) {
                // Nobody else holds it while the store is ours alone; a sort that was killed
                // left it, and it is taken over.
                auto sort =
                    platform::NameLock::Acquire(platform::JoinPath(storeFolder, SortLockName));
                // Failing to get the sort's lock ends the call at once, even when Busy; only the
                // store's lock is retried.
                if (!sort) {
                    return sort.error();
                }
                held.sort = std::move(sort.value());
            }
            return std::optional<StoreLock>(std::move(held));
        }
        const ErrorKind kind = lock.error().kind;
        // This is success without a lock, so callers must test the inner optional as well as the
        // Result.
        if (kind == ErrorKind::NotFound || kind == ErrorKind::ReadOnly) {
            return std::optional<StoreLock>();
        }
        if (kind != ErrorKind::Busy) {
            return lock.error();
        }
        // Tested after a try, so even a wait of zero tries once. A stop gives the same Busy error
        // as a timeout and may be noticed one 50 ms pause late.
        if (std::chrono::steady_clock::now() >= deadline || (stop != nullptr && stop->load())) {
            return MakeError(platform::Utf8FromPath(storeFolder), WhoHolds(lockPath),
                             ErrorKind::Busy);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool StoreHeldAlone(const fs::path& storeFolder) {
    return platform::NameLock::IsHeld(platform::JoinPath(storeFolder, StoreLockName));
}

}  // namespace tessaly::store
