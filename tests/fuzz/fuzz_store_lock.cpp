// Lock files: the store's, the sort's and a transfer's, as another machine may have left them
// under their names: files of any content, folders, links out of the store or to nothing, pipes,
// sockets. Taking the lock must never follow a link, block on a pipe or act on what is no regular
// file, and check and fix must report such an entry and leave it, and everything else, in place.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "scratch.h"
#include "store/check.h"
#include "store/fix.h"
#include "store/internal/store_lock.h"
#include "store/transfer_names.h"

namespace {

using namespace tessaly::store;
namespace fs = std::filesystem;
namespace fuzz = tessaly::fuzz;

constexpr fuzz::EntryKind Kinds[] = {fuzz::EntryKind::File,         fuzz::EntryKind::Folder,
                                     fuzz::EntryKind::FileLink,     fuzz::EntryKind::FolderLink,
                                     fuzz::EntryKind::DanglingLink, fuzz::EntryKind::Fifo,
                                     fuzz::EntryKind::Socket};

bool IsRegularEntry(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto& root = fuzz::FreshScratch();
    const fs::path outside = root / "outside";
    const fs::path store = root / "_iso";
    fs::create_directory(outside);
    fuzz::MakeEntry(outside, "file", fuzz::EntryKind::File, "outside the store", {});
    fs::create_directory(outside / "folder");

    const std::string key = ChainKey(input.ConsumeRandomLengthString(40));
    const std::string names[] = {std::string(StoreLockName), std::string(SortLockName),
                                 LockFileName(key)};
    const auto work = static_cast<StoreWork>(input.ConsumeIntegralInRange<int>(0, 3));
    const int action = input.ConsumeIntegralInRange<int>(0, 2);
    fs::create_directory(store);
    bool placed[3] = {};
    for (int i = 0; i < 3; ++i) {
        placed[i] = input.ConsumeBool();
        if (!placed[i]) {
            continue;
        }
        const auto kind = Kinds[input.ConsumeIntegralInRange<int>(0, 6)];
        const fs::path target =
            kind == fuzz::EntryKind::FolderLink ? outside / "folder" : outside / "file";
        fuzz::MakeEntry(store, names[i], kind, input.ConsumeRandomLengthString(64), target);
    }
    const std::string outsideBefore = fuzz::Snapshot(outside);
    // What no run may take as a lock: it stays, whatever is asked.
    bool malformed[3] = {};
    for (int i = 0; i < 3; ++i) {
        malformed[i] = Exists(store / names[i]) && !IsRegularEntry(store / names[i]);
    }

    if (action == 0) {
        const std::atomic<bool> stop{false};
        auto lock = LockStore(store, work, &stop, std::chrono::milliseconds(0));
        const bool sortLockBad = work == StoreWork::Sort && malformed[1];
        if (malformed[0] || sortLockBad) {
            FUZZ_CHECK(!lock);
        } else {
            // Nobody holds it, so it is taken, and a holder's lock files go with it.
            FUZZ_CHECK(lock && lock.value());
            FUZZ_CHECK(StoreHeldAlone(store) ==
                       (work == StoreWork::Sort || work == StoreWork::Repair));
            lock.value()->store.Release();
            lock.value()->sort.Release();
            FUZZ_CHECK(!Exists(store / names[0]));
            if (work == StoreWork::Sort) {
                FUZZ_CHECK(!Exists(store / names[1]));
            }
        }
        auto keyLock = tessaly::platform::NameLock::Acquire(store / names[2]);
        FUZZ_CHECK(bool(keyLock) == !malformed[2]);
        if (keyLock) {
            keyLock.value().Release();
            FUZZ_CHECK(!Exists(store / names[2]));
        }
    } else if (action == 1) {
        for (const auto& name : names) {
            // Nobody holds any of them; asking never blocks on a pipe or follows a link.
            FUZZ_CHECK(!tessaly::platform::NameLock::IsHeld(store / name));
            FUZZ_CHECK(!tessaly::platform::NameLock::IsInUse(store / name));
        }
        const auto findings = CheckStore(store, 16, false);
        for (int i = 0; i < 3; ++i) {
            if (malformed[i]) {
                bool reported = false;
                for (const auto& finding : findings) {
                    reported = reported ||
                               (finding.file == names[i] && finding.kind == FindingKind::Malformed);
                }
                FUZZ_CHECK(reported);
            }
        }
    } else {
        FixStore(store);
        for (int i = 0; i < 3; ++i) {
            if (malformed[i]) {
                FUZZ_CHECK(Exists(store / names[i]) && !IsRegularEntry(store / names[i]));
            }
        }
    }
    FUZZ_CHECK(fuzz::Snapshot(outside) == outsideBefore);
    return 0;
}
