#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

// The Linux side of the drive list: /proc/self/mountinfo read as data, so the classification can
// be tested on recorded lines.
namespace tessaly::platform::linux_mounts {

struct MountEntry {
    std::string root;        // the part of the file system mounted here ("/" for the whole)
    std::string mountPoint;  // escapes (\040 for a space...) decoded
    std::string fsType;      // "ext4", "nfs4", "fuse.sshfs"...
    std::string source;      // "/dev/sdb1", "server:/export", "tmpfs"...
    std::string device;      // the file system's device number as "major:minor" ("0:52" for FUSE)
};

// One line of mountinfo, or nothing when it does not have the documented shape.
std::optional<MountEntry> ParseMountInfoLine(std::string_view line);
// Every well-formed line, in file order (later mounts hide earlier ones on the same point).
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// Answers for a mount source: nothing when it is not a block device, else whether the system marks
// the device (or the disk of the partition) removable.
using RemovableLookup = std::function<std::optional<bool>(const std::string& source)>;

DriveType ClassifyMount(const MountEntry& entry, const RemovableLookup& removable);

// The entry whose mount point holds the absolute path: the longest matching mount point, the
// latest of equal ones. Nothing when no entry holds it.
const MountEntry* MountHolding(const std::vector<MountEntry>& entries, std::string_view path);

// Mount points of fixed block devices, each followed by "/", sorted, without duplicates. Read-only
// image file systems (squashfs and the like, as packaged applications use) are no device.
std::vector<std::string> FixedRoots(const std::vector<MountEntry>& entries,
                                    const RemovableLookup& removable);

// The lookup of the running system: stat of the source, then sysfs "removable" of the device or,
// for a partition, of its disk. A loop device reads removable=0, so an image attached with losetup
// counts as fixed.
std::optional<bool> SysfsRemovable(const std::string& source);

}  // namespace tessaly::platform::linux_mounts
