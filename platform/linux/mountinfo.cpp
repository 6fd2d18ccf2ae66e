/*
 * Turns the text of the kernel's mount table into entries and answers questions about them: which
 * mount holds a path, what type of drive a mount is, and which mount points lie on fixed disks.
 * The parsing and the searches work on data passed in; only SysfsRemovable touches the system, and
 * its signature suits the lookup that ClassifyMount and FixedRoots take as a parameter. Entry
 * order matters throughout, since a later mount at the same point hides an earlier one.
 */
#include "platform/linux/mountinfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <fstream>
#include <map>

namespace tessaly::platform::linux_mounts {
namespace {

// The kernel writes space, tab, newline and backslash in mountinfo as a backslash and three
// octal digits ("\040" for a space).
std::string Unescape(std::string_view text) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // All three digits must lie within the text; a backslash without them is copied as it
        // stands. For "\040" the sum is 0 * 64 + 4 * 8 + 0 = 32, a space.
        if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) &&
            octal(text[i + 3])) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// Runs of spaces give no empty fields. The views point into the line, so they are valid only as
// long as its text is.
std::vector<std::string_view> SplitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t pos = 0;
    while (pos < line.size()) {
        std::size_t start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos) {
            end = line.size();
        }
        fields.push_back(line.substr(start, end - start));
        pos = end;
    }
    return fields;
}

bool IsOneOf(std::string_view value, std::initializer_list<std::string_view> set) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

std::string TrimTrailingSlashes(std::string_view path) {
    std::string text(path);
    // Stops at one character so that the root stays "/" instead of becoming empty.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    return text;
}

// True when the mount point is the path itself or one of its parent folders.
bool Holds(std::string_view mountPoint, std::string_view path) {
    // The root needs its own case: it already ends in the separator that the last test expects to
    // find after the mount point.
    if (mountPoint == "/") {
        return !path.empty() && path.front() == '/';
    }
    if (!path.starts_with(mountPoint)) {
        return false;
    }
    // The match must end at a folder boundary: "/media/usb" is a prefix of "/media/usb2", but the
    // character at index 10 is '2', not '/', so it does not hold that path.
    return path.size() == mountPoint.size() || path[mountPoint.size()] == '/';
}

}  // namespace

std::optional<MountEntry> ParseMountInfoLine(std::string_view line) {
    // id parent major:minor root mount-point options [optional fields...] - type source
    // super-options
    auto fields = SplitFields(line);
    // The number of optional fields varies, so type and source are found by counting from the
    // dash. It needs the six fixed fields before it and at least two fields after it.
    auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
    if (dash == fields.end() || dash - fields.begin() < 6 || fields.end() - dash < 3) {
        return std::nullopt;
    }
    MountEntry entry;
    entry.device = std::string(fields[2]);
    // Unescaping happens only after the split; done earlier, a space in a folder name would break
    // the field in two.
    entry.root = Unescape(fields[3]);
    entry.mountPoint = Unescape(fields[4]);
    entry.fsType = Unescape(*(dash + 1));
    entry.source = Unescape(*(dash + 2));
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/') {
        return std::nullopt;
    }
    return entry;
}

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
    std::vector<MountEntry> entries;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        // Lines that do not parse are skipped without failing the rest, and a last line without a
        // newline still counts.
        if (auto entry = ParseMountInfoLine(text.substr(pos, end - pos))) {
            entries.push_back(std::move(*entry));
        }
        pos = end + 1;
    }
    return entries;
}

// The file system type decides first, so the lookup is not asked about network, optical or memory
// mounts. An empty lookup, or one that returns no value, gives Unknown.
DriveType ClassifyMount(const MountEntry& entry, const RemovableLookup& removable) {
    const std::string_view type = entry.fsType;
    if (IsOneOf(type, {"nfs",
                       "nfs4",
                       "cifs",
                       "smb3",
                       "smbfs",
                       "ncpfs",
                       "afs",
                       "coda",
                       "9p",
                       "ceph",
                       "fuse.ceph-fuse",
                       "glusterfs",
                       "fuse.glusterfs",
                       "davfs",
                       "fuse.davfs",
                       "sshfs",
                       "fuse.sshfs",
                       "fuse.rclone",
                       "fuse.s3fs",
                       "lustre"})) {
        return DriveType::Network;
    }
    if (IsOneOf(type, {"iso9660", "udf"})) {
        return DriveType::Optical;
    }
    if (IsOneOf(type, {"tmpfs", "ramfs"})) {
        return DriveType::Ram;
    }
    // Everything else counts by its source: a FUSE driver over a file or a pseudo file system
    // has no block device behind it, so nothing can be said about it.
    std::optional<bool> isRemovable = removable ? removable(entry.source) : std::nullopt;
    if (!isRemovable) {
        return DriveType::Unknown;
    }
    return *isRemovable ? DriveType::Removable : DriveType::Fixed;
}

// Returns a pointer into the given vector, valid only while that vector is unchanged, or null when
// no mount holds the path, as for a relative or empty one.
const MountEntry* MountHolding(const std::vector<MountEntry>& entries, std::string_view path) {
    const std::string target = TrimTrailingSlashes(path);
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : entries) {
        const std::string point = TrimTrailingSlashes(entry.mountPoint);
        if (!Holds(point, target)) {
            continue;
        }
        // The longest mount point is the nearest one: for "/media/usb/a", "/media/usb" beats "/".
        // On equal length the later entry wins, because it covers the earlier mount.
        if (best == nullptr || point.size() >= TrimTrailingSlashes(best->mountPoint).size()) {
            best = &entry;
        }
    }
    return best;
}

std::vector<std::string> FixedRoots(const std::vector<MountEntry>& entries,
                                    const RemovableLookup& removable) {
    std::map<std::string, const MountEntry*> visible;  // a later mount hides an earlier one
    for (const MountEntry& entry : entries) {
        // Hidden mounts must drop out before any filtering; otherwise a fixed disk covered by a
        // tmpfs at the same point would still be listed.
        visible[TrimTrailingSlashes(entry.mountPoint)] = &entry;
    }
    std::vector<std::string> roots;
    for (const auto& [point, entry] : visible) {
        // These read-only image formats are left out even when their block device counts as fixed.
        if (IsOneOf(entry->fsType, {"squashfs", "erofs", "cramfs"})) {
            continue;
        }
        if (ClassifyMount(*entry, removable) != DriveType::Fixed) {
            continue;
        }
        // Each root ends in exactly one slash: "/home" becomes "/home/", while "/" stays as it is.
        roots.push_back(point == "/" ? point : point + "/");
    }
    return roots;  // the map keeps them sorted by mount point
}

// No value means that the source is not a block device or cannot be examined, which ClassifyMount
// reports as Unknown; false leads to Fixed.
std::optional<bool> SysfsRemovable(const std::string& source) {
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    std::error_code ec;
    // Resolving the link matters for the partition step below: "/sys/dev/block/8:1" leads to a
    // folder nested in its disk's folder, so the parent of the resolved path is the disk.
    const std::filesystem::path device =
        std::filesystem::canonical("/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                                       std::to_string(minor(st.st_rdev)),
                                   ec);
    if (ec) {
        return false;  // a block device all the same; sysfs is not mounted here
    }
    // A partition has no flag of its own: its disk is the folder above it.
    std::filesystem::path flag = device / "removable";
    if (!std::filesystem::exists(flag, ec) && std::filesystem::exists(device / "partition", ec)) {
        flag = device.parent_path() / "removable";
    }
    std::ifstream in(flag);
    // If the flag cannot be opened or read, this default stays and the device counts as not
    // removable.
    char value = '0';
    in >> value;
    return value == '1';
}

}  // namespace tessaly::platform::linux_mounts
