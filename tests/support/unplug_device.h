#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/fuse_mount.h"
#include "support/temp_dir.h"

namespace tessaly::test {

// When and how the device is pulled out (see tests/support/unplug_fs.cpp).
struct UnplugPlan {
    enum class Count { Changes, Calls };
    enum class Keep { None, All, Data, Entries };

    // 0: only when Unplug() is called. Otherwise at the at-th call that changes the device
    // (Count::Changes) or at the at-th call of any kind (Count::Calls); that call fails.
    long at = 0;
    Count count = Count::Changes;
    // What survives of the changes not yet flushed.
    Keep keep = Keep::None;
    // A folder (a path in the device, "/_iso") whose entries survive too, as when the kernel
    // wrote back one folder and not another.
    std::string keepFolder = {};
    // The mount goes with the device, as a desktop unmounts a device that was pulled out: paths
    // lead to the empty mount point then. Unmount() then only waits for the file system to end.
    bool vanish = false;
    // The error of every call after the unplug.
    int error = EIO;
};

const char* KeepName(UnplugPlan::Keep keep);

// One call the device received, as traced.
struct DeviceCall {
    long number = 0;          // among all calls
    long change = 0;          // among the calls that change the device; 0 for the others
    std::string call;         // "write", "fdatasync", "rename", "fsyncdir", "read", …
    std::uint64_t bytes = 0;  // for a read or a write, the bytes asked for
    std::string path;  // in the device, from its root ("/_iso/m.iso"); empty for calls on an open
                       // file whose name the file system no longer gives
};

// A device that can be unplugged: a FUSE file system over a backing folder that holds only what
// is durable. Mounted as long as the object lives; Unmount() then Mount() is a replug.
class UnplugDevice {
  public:
    using Clock = std::chrono::steady_clock;

    // A mounted device with an empty volume, or nothing with the reason in `why`.
    static std::unique_ptr<UnplugDevice> Make(std::string& why);
    ~UnplugDevice();
    UnplugDevice(const UnplugDevice&) = delete;
    UnplugDevice& operator=(const UnplugDevice&) = delete;

    // Where the device is mounted.
    const std::filesystem::path& root() const { return root_; }
    // What the device holds durably. Read it while unmounted, or while mounted to see what a
    // power cut would leave now; never change it while mounted.
    const std::filesystem::path& backing() const { return backing_; }

    bool Mounted() const { return fuse_.Mounted(); }
    // Mounts the backing folder with the given plan.
    bool Mount(const UnplugPlan& plan, std::string& why);
    // Unmounts and waits for the file system to end. A device that was not unplugged writes
    // everything back first, as one that is unmounted before it is pulled out.
    bool Unmount(std::string& why);

    // Empties the volume, durable state included; only while unmounted.
    bool Reset(std::string& why);

    // Pulls the device out now, through its control socket.
    bool Unplug(std::string& why);
    // Whether the device was unplugged since it was mounted, and when (steady_clock).
    std::optional<Clock::time_point> UnpluggedAt() const;
    // The calls it received since it was mounted.
    std::vector<DeviceCall> Calls() const;

  private:
    UnplugDevice() = default;

    TempDir dir_;
    std::filesystem::path backing_;
    std::filesystem::path state_;
    std::filesystem::path root_;
    FuseMount fuse_;
};

// The fixture's program, or empty with the reason when it was not built (no libfuse3-dev), or
// cannot run here (no root, no /dev/fuse).
std::string UsableUnplugFs(std::string& why);

}  // namespace tessaly::test

// Declares `var`, a mounted UnplugDevice, or skips the test with the reason (fails it instead
// when CI=true).
#define TESSALY_UNPLUG_DEVICE(var)                                                \
    std::string var##Why;                                                         \
    auto var = ::tessaly::test::UnplugDevice::Make(var##Why);                     \
    if (!var) {                                                                   \
        if (::tessaly::test::FixturesRequired()) {                                \
            FAIL() << "an unplug device is required under CI=true: " << var##Why; \
        }                                                                         \
        GTEST_SKIP() << var##Why;                                                 \
    }
