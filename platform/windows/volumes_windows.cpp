/*
 * Answers questions about the volume behind a path, such as its kind, file system and free space,
 * and finds which drive letters are fixed drives. Windows is asked anew on each call and nothing
 * is cached. Paths are first passed through SystemPath so that long ones work, and the kind and
 * file system are then looked up by volume root. When a path's query fails for good, the caller
 * gets Unknown, an empty string or nullopt and no error code.
 */
#include "platform/volumes.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <string>

#include "platform/windows/wide.h"

namespace tessaly::platform {
namespace {

DriveType FromWindowsType(UINT type) {
    switch (type) {
        case DRIVE_FIXED:
            return DriveType::Fixed;
        case DRIVE_REMOVABLE:
            return DriveType::Removable;
        case DRIVE_REMOTE:
            return DriveType::Network;
        case DRIVE_CDROM:
            return DriveType::Optical;
        case DRIVE_RAMDISK:
            return DriveType::Ram;
        // DRIVE_UNKNOWN and DRIVE_NO_ROOT_DIR both land here, so a root that does not exist reads
        // as Unknown.
        default:
            return DriveType::Unknown;
    }
}

}  // namespace

std::vector<std::string> FixedDriveRoots() {
    std::vector<std::string> roots;
    // A is never looked at: it belonged to floppy drives, and asking may stall on old machines.
    for (wchar_t letter = L'B'; letter <= L'Z'; ++letter) {
        const std::array<wchar_t, 4> root = {letter, L':', L'\\', L'\0'};
        if (::GetDriveTypeW(root.data()) == DRIVE_FIXED) {
            roots.push_back(std::string{static_cast<char>(letter), ':', '\\'});
        }
    }
    return roots;
}

DriveType DriveTypeOf(const std::filesystem::path& path) {
    // The volume root holding the path: "E:\" for a drive, "\\server\share\" for a share named
    // without a letter, which GetDriveTypeW then reports as remote.
    std::array<wchar_t, MAX_PATH + 1> root{};
    if (::GetVolumePathNameW(SystemPath(path).c_str(), root.data(),
                             static_cast<DWORD>(root.size()))) {
        return FromWindowsType(::GetDriveTypeW(root.data()));
    }
    // Without a volume root from the system, the first three characters serve as the root:
    // "E:\images" asks about "E:\", while "E:" is too short and gives Unknown.
    const std::wstring& text = path.native();
    if (text.size() < 3) {
        return DriveType::Unknown;
    }
    const std::wstring firstThree = text.substr(0, 3);
    return FromWindowsType(::GetDriveTypeW(firstThree.c_str()));
}

std::string FileSystemTypeOf(const std::filesystem::path& path) {
    std::array<wchar_t, MAX_PATH + 1> root{};
    if (!::GetVolumePathNameW(SystemPath(path).c_str(), root.data(),
                              static_cast<DWORD>(root.size()))) {
        return {};
    }
    std::array<wchar_t, MAX_PATH + 1> name{};
    if (!::GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, nullptr, name.data(),
                                 static_cast<DWORD>(name.size()))) {
        return {};
    }
    // The names are ASCII: "FAT", "FAT32", "exFAT", "NTFS", "ReFS".
    std::string type;
    // Lowercases A to Z alone, whatever the locale: 'N' becomes 78 - 65 + 97 = 110, which is 'n',
    // so "NTFS" gives "ntfs".
    for (const wchar_t* c = name.data(); *c != L'\0'; ++c) {
        const wchar_t lower =
            (*c >= L'A' && *c <= L'Z') ? static_cast<wchar_t>(*c - L'A' + L'a') : *c;
        type.push_back(lower < 0x80 ? static_cast<char>(lower) : '?');
    }
    return type;
}

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) {
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER totalFree{};
    if (!::GetDiskFreeSpaceExW(SystemPath(path).c_str(), &available, &total, &totalFree)) {
        return std::nullopt;
    }
    // This is what the calling user may still write, which a disk quota can make smaller than
    // totalFree.
    return static_cast<std::uint64_t>(available.QuadPart);
}

}  // namespace tessaly::platform
