#include "platform/volumes.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "platform/linux/mountinfo.h"

namespace tessaly::platform {
namespace {

std::vector<linux_mounts::MountEntry> ReadMounts() {
    std::ifstream in("/proc/self/mountinfo");
    std::stringstream text;
    text << in.rdbuf();
    return linux_mounts::ParseMountInfo(text.str());
}

// The mount that holds the path, or nothing when none does or the path cannot be made absolute.
std::optional<linux_mounts::MountEntry> MountOf(const std::filesystem::path& path) {
    std::error_code ec;
    // Links lead to the mount that really holds the folder; a path that does not exist yet is
    // judged by the part of it that does.
    std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) {
        resolved = std::filesystem::absolute(path, ec).lexically_normal();
        if (ec) {
            return std::nullopt;
        }
    }
    const auto mounts = ReadMounts();
    const linux_mounts::MountEntry* mount = linux_mounts::MountHolding(mounts, resolved.native());
    if (mount == nullptr) {
        return std::nullopt;
    }
    return *mount;
}

}  // namespace

std::vector<std::string> FixedDriveRoots() {
    std::vector<std::string> roots =
        linux_mounts::FixedRoots(ReadMounts(), linux_mounts::SysfsRemovable);
    // Containers bind single files (resolv.conf, hosts) from the host's disk: no drive.
    std::erase_if(roots, [](const std::string& root) {
        std::error_code ec;
        return !std::filesystem::is_directory(root, ec);
    });
    return roots;
}

DriveType DriveTypeOf(const std::filesystem::path& path) {
    const auto mount = MountOf(path);
    if (!mount) {
        return DriveType::Unknown;
    }
    return linux_mounts::ClassifyMount(*mount, linux_mounts::SysfsRemovable);
}

std::string FileSystemTypeOf(const std::filesystem::path& path) {
    const auto mount = MountOf(path);
    if (!mount) {
        return {};
    }
    std::string type = mount->fsType;
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return type;
}

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (st.f_blocks == 0) {
        return std::nullopt;  // the file system does not report its size (some FUSE drivers)
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace tessaly::platform
