/*
 * Stands in for the system's flush, write and fstatfs calls, passing each one on to the real
 * function found with dlsym. A single Device holds the settings and counts for the whole process;
 * a SlowDevice resets and switches it on, and its methods read it. After a successful flush or
 * direct write, Take sleeps for the bytes not yet counted and only then records them, so a test
 * that looks during the sleep still sees the old figure. Folders take a separate path, with a
 * count of the flushes now waiting.
 */
#include "support/slow_device.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/file.h"

namespace {

struct Device {
    std::mutex mutex;
    bool on = false;
    std::uint64_t bytesPerSecond = 0;
    int fullFlushMs = 0;
    int folderFlushMs = 0;
    int folderFlushesUnderWay = 0;
    // Keyed by device and inode, so several descriptors or names of one file share an entry.
    std::map<std::pair<dev_t, ino_t>, std::uint64_t> taken;  // by file
    int fullFlushes = 0;
    int directWrites = 0;
    std::map<std::thread::id, int> waitsByThread;  // waits for written data, by waiting thread
    bool fat = false;
};

Device& TheDevice() {
    // Built on first use, so a write made while other static objects are being set up already
    // finds it.
    static Device device;
    return device;
}

// The file behind fd when it is a regular one.
bool RegularFile(int fd, struct stat& st) {
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Sleeps as long as a device of the set speed takes for the file's bytes between what it had
// taken and `upTo` (its whole size after a full flush), then counts them as taken.
void Take(int fd, std::uint64_t upTo, bool full) {
    Device& device = TheDevice();
    struct stat st {};
    if (!RegularFile(fd, st)) {
        return;
    }
    std::uint64_t fresh = 0;
    {
        // This lock ends before the sleep, so other threads can read the counts or wait on the
        // device meanwhile.
        std::lock_guard lock(device.mutex);
        if (!device.on) {
            return;
        }
        if (full) {
            upTo = static_cast<std::uint64_t>(st.st_size);
        }
        auto& taken = device.taken[{st.st_dev, st.st_ino}];
        // With 1,000,000 bytes taken and upTo at 3,000,000, 2,000,000 are fresh; at 1,000,000
        // bytes per second that is a sleep of 2 seconds. A range already taken gives 0.
        fresh = upTo > taken ? upTo - taken : 0;
        // A wait counts as soon as it begins, even when no bytes are fresh.
        ++device.waitsByThread[std::this_thread::get_id()];
    }
    // A speed of 0 means no delay for the bytes, and keeps the division below from dividing by
    // zero.
    if (fresh > 0 && device.bytesPerSecond > 0) {
        std::this_thread::sleep_for(
            std::chrono::microseconds(fresh * 1000000 / device.bytesPerSecond));
    }
    if (full) {
        std::this_thread::sleep_for(std::chrono::milliseconds(device.fullFlushMs));
    }
    std::lock_guard lock(device.mutex);
    auto& taken = device.taken[{st.st_dev, st.st_ino}];
    // Another thread may have recorded a later end during the sleep, so the figure must never go
    // down.
    taken = std::max(taken, upTo);
    device.fullFlushes += full ? 1 : 0;
}

template <typename Fn>
Fn Real(const char* name) {
    // RTLD_NEXT finds the definition after this program's own; a plain call by name would come
    // straight back here.
    return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int sync_file_range(int fd, off64_t offset, off64_t nbytes, unsigned int flags) {
    using Fn = int (*)(int, off64_t, off64_t, unsigned int);
    static const Fn real = Real<Fn>("sync_file_range");
    const int result = real(fd, offset, nbytes, flags);
    // A call without WAIT_AFTER may return before the data is written, so it neither sleeps nor
    // counts.
    if (result == 0 && (flags & SYNC_FILE_RANGE_WAIT_AFTER) != 0) {
        struct stat st {};
        // A length of 0 means up to the end of the file. Otherwise offset 4096 with 8192 bytes
        // gives 12288, and everything before that end counts as taken.
        const bool toTheEnd = nbytes == 0 && RegularFile(fd, st);
        Take(fd,
             toTheEnd ? static_cast<std::uint64_t>(st.st_size)
                      : static_cast<std::uint64_t>(offset + nbytes),
             false);
    }
    return result;
}

// A direct write (past the cache) returns once the device has its bytes.
extern "C" ssize_t write(int fd, const void* data, size_t count) {
    using Fn = ssize_t (*)(int, const void*, size_t);
    static const Fn real = Real<Fn>("write");
    const ssize_t result = real(fd, data, count);
    if (result > 0 && TheDevice().on) {
        // Asked at each write, because O_DIRECT can be switched on or off after the file is
        // opened.
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && (flags & O_DIRECT) != 0) {
            {
                // The inner block releases the mutex before Take locks it again; it is not
                // recursive, so holding it would deadlock.
                std::lock_guard lock(TheDevice().mutex);
                ++TheDevice().directWrites;
            }
            // The write has moved the file position to the end of its bytes, so that position is
            // the new upTo.
            Take(fd, static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_CUR)), false);
        }
    }
    return result;
}

// A device of FAT: its volume says so, and so takes no direct writes from the program.
extern "C" int fstatfs(int fd, struct statfs* volume) {
    using Fn = int (*)(int, struct statfs*);
    static const Fn real = Real<Fn>("fstatfs");
    const int result = real(fd, volume);
    if (result == 0) {
        Device& device = TheDevice();
        std::lock_guard lock(device.mutex);
        // Only the type is changed; sizes and free space stay those of the real volume.
        if (device.on && device.fat) {
            volume->f_type = 0x4d44;  // MSDOS_SUPER_MAGIC
        }
    }
    return result;
}

namespace {

// A folder's records reach the device: as slow as set, and seen as under way meanwhile.
void FlushFolder(int fd) {
    Device& device = TheDevice();
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return;
    }
    int ms = 0;
    {
        std::lock_guard lock(device.mutex);
        if (!device.on || device.folderFlushMs == 0) {
            return;
        }
        ms = device.folderFlushMs;
        // Raised before the sleep and lowered after it, with the mutex free in between, so another
        // thread can see the flush waiting.
        ++device.folderFlushesUnderWay;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    std::lock_guard lock(device.mutex);
    --device.folderFlushesUnderWay;
}

// A full flush by the system's own call, then the whole file counts as taken.
int FullFlush(int (*real)(int), int fd) {
    const int result = real(fd);
    if (result == 0) {
        // Take acts only on regular files and FlushFolder only on folders, so at most one of them
        // has an effect. The 0 is replaced by the file's size.
        Take(fd, 0, true);
        FlushFolder(fd);
    }
    return result;
}

}  // namespace

extern "C" int fdatasync(int fd) {
    static const auto real = Real<int (*)(int)>("fdatasync");
    return FullFlush(real, fd);
}

extern "C" int fsync(int fd) {
    static const auto real = Real<int (*)(int)>("fsync");
    return FullFlush(real, fd);
}

namespace tessaly::test {

bool TakesDirectWrites(const std::filesystem::path& folder) {
    const auto probe = folder / ".direct-write-probe";
    bool direct = false;
    if (auto file = platform::File::CreateNew(probe)) {
        direct = file.value().WriteDirect();
    }
    // Removing with an error code does not throw, so a failed clean-up leaves the answer as it is.
    std::error_code ignored;
    std::filesystem::remove(probe, ignored);
    return direct;
}

// All objects share one Device: a second one made while the first lives would reset its counts,
// and the first to go would switch both off. Keep one at a time.
SlowDevice::SlowDevice(std::uint64_t bytesPerSecond, int fullFlushMs, int folderFlushMs, bool fat) {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    device.on = true;
    device.fat = fat;
    device.bytesPerSecond = bytesPerSecond;
    device.fullFlushMs = fullFlushMs;
    device.folderFlushMs = folderFlushMs;
    device.folderFlushesUnderWay = 0;
    device.taken.clear();
    device.fullFlushes = 0;
    device.directWrites = 0;
    device.waitsByThread.clear();
}

SlowDevice::~SlowDevice() {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    // The counts stay until the next constructor clears them.
    device.on = false;
}

std::uint64_t SlowDevice::Taken() const {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    std::uint64_t sum = 0;
    for (const auto& [file, bytes] : device.taken) {
        sum += bytes;
    }
    return sum;
}

int SlowDevice::FolderFlushesUnderWay() const {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    return device.folderFlushesUnderWay;
}

int SlowDevice::DirectWrites() const {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    return device.directWrites;
}

int SlowDevice::WaitsOn(std::thread::id thread) const {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    // find adds no entry for a thread that has never waited, as operator[] would.
    const auto found = device.waitsByThread.find(thread);
    return found == device.waitsByThread.end() ? 0 : found->second;
}

int SlowDevice::Waits() const {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    int sum = 0;
    for (const auto& [thread, waits] : device.waitsByThread) {
        sum += waits;
    }
    return sum;
}

int SlowDevice::FullFlushes() const {
    Device& device = TheDevice();
    std::lock_guard lock(device.mutex);
    // Grows only after a flush's sleep is over, so during one Waits is already ahead of it.
    return device.fullFlushes;
}

}  // namespace tessaly::test
