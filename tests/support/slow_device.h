#pragma once

#include <cstdint>
#include <filesystem>
#include <thread>

// A device slower than the page cache, seen from the writer's side. Linked into a test program,
// it stands between the program and the system's flush calls (sync_file_range, fdatasync,
// fsync): every wait for written data first sleeps as long as a device of the given speed would
// take for those bytes, and the bytes then count as taken by the device. Tests compare what a
// copy reports with what the device has taken at that moment, in bytes, never in time. A flush
// of a folder (renames, removals) can be made slow too, and seen while it waits. A write past
// the cache (O_DIRECT) takes as long as the device needs for its bytes too. A device of FAT says
// so to fstatfs, as such a volume would.
namespace tessaly::test {

// Whether new files in the folder take writes past the cache, as the program finds out.
bool TakesDirectWrites(const std::filesystem::path& folder);

class SlowDevice {
  public:
    // From now on, waits take as long as a device of bytesPerSecond, and a full flush takes
    // fullFlushMs longer (the file system's own records); counts start from zero.
    explicit SlowDevice(std::uint64_t bytesPerSecond, int fullFlushMs = 0, int folderFlushMs = 0,
                        bool fat = false);
    ~SlowDevice();
    SlowDevice(const SlowDevice&) = delete;
    SlowDevice& operator=(const SlowDevice&) = delete;

    // Bytes of regular files known to be on the device: for each file, the end of the furthest
    // range waited for, or its whole size after a full flush.
    std::uint64_t Taken() const;
    // Full flushes (fdatasync, fsync) of regular files so far.
    int FullFlushes() const;
    // Writes past the cache so far.
    int DirectWrites() const;
    // Waits for written data (flushes and writes past the cache) made by the given thread, and by
    // every thread.
    int WaitsOn(std::thread::id thread) const;
    int Waits() const;
    // Flushes of folders that are waiting for the device right now.
    int FolderFlushesUnderWay() const;
};

}  // namespace tessaly::test
