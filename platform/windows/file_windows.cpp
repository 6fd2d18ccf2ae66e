#include "platform/file.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

#include "platform/paths.h"
#include "platform/windows/wide.h"

namespace tessaly::platform {
namespace {

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

Error LastError(const std::filesystem::path& path) {
    return MakeError(Utf8FromPath(path),
                     std::error_code(static_cast<int>(::GetLastError()), std::system_category()));
}

std::optional<FileIdentity> IdentityOfHandle(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        return std::nullopt;
    }
    return FileIdentity{
        info.dwVolumeSerialNumber,
        (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

Result<HANDLE> OpenDiskFile(const std::filesystem::path& path, DWORD extraFlags);

// The identity of an open file. A file stays on the volume it was opened on, so where the handle
// tells no volume serial (Wine tells none for a file renamed since it was opened), the serial of
// the volume of the folder it was opened in is its own.
std::optional<FileIdentity> IdentityOfOpenFile(HANDLE h, const std::filesystem::path& openedAs) {
    auto identity = IdentityOfHandle(h);
    if (!identity || identity->device != 0) {
        return identity;
    }
    const std::wstring folder = SystemPath(openedAs.parent_path());
    std::wstring root(MAX_PATH + 1, L'\0');
    DWORD serial = 0;
    if (::GetVolumePathNameW(folder.c_str(), root.data(), static_cast<DWORD>(root.size())) &&
        ::GetVolumeInformationW(root.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        identity->device = serial;
    }
    return identity;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
    // Reading attributes needs no access to the data, so files open elsewhere can be identified.
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    auto identity = IdentityOfHandle(h);
    ::CloseHandle(h);
    return identity;
}

Result<std::uint64_t> File::MeasureRegular(const std::filesystem::path& path) {
    auto file = OpenRead(path);
    if (!file) {
        return file.error();
    }
    return file.value().Size();
}

Result<std::uint64_t> File::MeasureStored(const std::filesystem::path& path) {
    auto file = OpenStored(path);
    if (!file) {
        return file.error();
    }
    return file.value().Size();
}

Result<std::uint64_t> File::MeasureStored(const std::filesystem::path& folder,
                                          std::string_view name) {
    return MeasureStored(JoinPath(folder, name));
}

Result<FolderFiles> FolderFiles::Open(const std::filesystem::path& folder) {
    // Each name is still looked up along the whole path here: the object keeps the folder's path,
    // checked once to be a folder and no link.
    const DWORD attributes = ::GetFileAttributesW(SystemPath(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError(folder);
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return MakeError(Utf8FromPath(folder), "a link, which is not followed on the device",
                         ErrorKind::NotAFolder);
    }
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return MakeError(Utf8FromPath(folder), std::make_error_code(std::errc::not_a_directory));
    }
    return FolderFiles(-1, folder);
}

FolderFiles::FolderFiles(FolderFiles&& other) noexcept = default;
FolderFiles& FolderFiles::operator=(FolderFiles&& other) noexcept = default;
FolderFiles::~FolderFiles() = default;

Result<std::uint64_t> FolderFiles::MeasureStored(const std::string& name) const {
    // A name is one entry of the folder: one with a separator (or none at all) would reach
    // another file than the one the folder's listing named.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos) {
        return MakeError(Utf8FromPath(JoinPath(folder_, name)),
                         std::make_error_code(std::errc::invalid_argument));
    }
    return File::MeasureStored(folder_, name);
}

Result<File> File::OpenStored(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return MakeError(Utf8FromPath(path), "a link, which is not followed on the device",
                         ErrorKind::NotAFile);
    }
    auto h = OpenDiskFile(path, FILE_FLAG_OPEN_REPARSE_POINT);
    if (!h) {
        return h.error();
    }
    return File(reinterpret_cast<std::intptr_t>(h.value()), path);
}

Result<File> File::OpenRead(const std::filesystem::path& path) {
    auto h = OpenDiskFile(path, 0);
    if (!h) {
        return h.error();
    }
    return File(reinterpret_cast<std::intptr_t>(h.value()), path);
}

namespace {

Result<HANDLE> OpenDiskFile(const std::filesystem::path& path, DWORD extraFlags) {
    DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return LastError(path);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        return MakeError(Utf8FromPath(path), std::make_error_code(std::errc::is_a_directory));
    }
    // Sharing deletion as well, as a descriptor on Linux does: another program may rename or
    // replace the name while the file is read, and what is read stays the file that was opened.
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | extraFlags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(path);
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return MakeError(Utf8FromPath(path),
                         "not a regular file (a pipe or a device); only files are copied",
                         ErrorKind::NotAFile);
    }
    return h;
}

}  // namespace

Result<File> File::CreateWrite(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(path);
    }
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<File> File::CreateNew(const std::filesystem::path& path) {
    HANDLE h =
        ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(path);
    }
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<File> File::CreateNewReadWrite(const std::filesystem::path& path) {
    // FILE_SHARE_DELETE lets the file be renamed to its own name while it stays open.
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(path);
    }
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

Result<File> File::OpenStoredWrite(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        return MakeError(Utf8FromPath(path), "a link, which is not followed on the device",
                         ErrorKind::NotAFile);
    }
    HANDLE h =
        ::CreateFileW(SystemPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return LastError(path);
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return MakeError(Utf8FromPath(path), "not a regular file", ErrorKind::NotAFile);
    }
    return File(reinterpret_cast<std::intptr_t>(h), path);
}

bool File::IsOpen() const {
    return handle_ != -1;
}

Result<std::size_t> File::Read(std::span<std::byte> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - got, 1u << 30));
        DWORD n = 0;
        if (!::ReadFile(AsHandle(handle_), buffer.data() + got, want, &n, nullptr)) {
            return LastError(path_);
        }
        if (n == 0) {
            break;
        }
        got += n;
    }
    return got;
}

Status File::WriteAll(std::span<const std::byte> data) {
    std::size_t put = 0;
    while (put < data.size()) {
        DWORD want = static_cast<DWORD>(std::min<std::size_t>(data.size() - put, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(AsHandle(handle_), data.data() + put, want, &n, nullptr)) {
            return LastError(path_);
        }
        if (n == 0) {
            return MakeError(Utf8FromPath(path_),
                             std::make_error_code(std::errc::no_space_on_device));
        }
        put += n;
    }
    return Ok{};
}

Result<std::uint64_t> File::Size() const {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(AsHandle(handle_), &size)) {
        return LastError(path_);
    }
    return static_cast<std::uint64_t>(size.QuadPart);
}

Result<FileIdentity> File::Identity() const {
    auto identity = IdentityOfOpenFile(AsHandle(handle_), path_);
    if (!identity) {
        return LastError(path_);
    }
    return *identity;
}

Result<FileStamp> File::Stamp() const {
    const HANDLE h = AsHandle(handle_);
    auto identity = IdentityOfOpenFile(h, path_);
    FILE_BASIC_INFO basic{};
    LARGE_INTEGER size{};
    if (!identity || !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof(basic)) ||
        !::GetFileSizeEx(h, &size)) {
        return LastError(path_);
    }
    // In units of 100 ns.
    return FileStamp{*identity, static_cast<std::uint64_t>(size.QuadPart),
                     static_cast<std::int64_t>(basic.LastWriteTime.QuadPart) * 100,
                     static_cast<std::int64_t>(basic.ChangeTime.QuadPart) * 100};
}

// A handle of its own (its own position and sharing), which shares deletion, so the file can
// still be renamed and removed while it is open. Where the system cannot open the file again from
// the handle (Wine looks it up by the name it had when it was opened, which a rename since leaves
// stale, and every stored file is renamed after it is written; the file found under that name
// may then be another one, which its identity tells), a duplicate of the handle serves:
// the very file as well, sharing this handle's position, so it is rewound here.
Result<File> File::ReopenRead(const std::filesystem::path& name) const {
    HANDLE h = ::ReOpenFile(AsHandle(handle_), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            FILE_FLAG_SEQUENTIAL_SCAN);
    if (h != INVALID_HANDLE_VALUE) {
        const auto opened = IdentityOfOpenFile(h, name);
        if (opened && opened == IdentityOfOpenFile(AsHandle(handle_), path_)) {
            return File(reinterpret_cast<std::intptr_t>(h), name);
        }
        ::CloseHandle(h);  // another file that took the name the file had: never read
    }
    const HANDLE self = ::GetCurrentProcess();
    if (!::DuplicateHandle(self, AsHandle(handle_), self, &h, FILE_GENERIC_READ, FALSE, 0)) {
        return LastError(name);
    }
    File file(reinterpret_cast<std::intptr_t>(h), name);
    if (auto rewound = file.Rewind(); !rewound) {
        return rewound.error();
    }
    return file;
}

Status File::Rewind() {
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(AsHandle(handle_), start, nullptr, FILE_BEGIN)) {
        return LastError(path_);
    }
    return Ok{};
}

Status File::SeekTo(std::uint64_t offset) {
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (offset > static_cast<std::uint64_t>(INT64_MAX) ||
        !::SetFilePointerEx(AsHandle(handle_), at, nullptr, FILE_BEGIN)) {
        return LastError(path_);
    }
    return Ok{};
}

Status File::LockInUse() {
    return Ok{};  // the open handle keeps RemoveUnused's unshared open out
}

// Windows has no ranged writeback: a flush covers the whole file, so starting one is a no-op and
// waiting flushes everything written so far, unless the last flush already covered the range.
Status File::StartFlush(std::uint64_t, std::uint64_t) {
    return Ok{};
}

Status File::WaitFlush(std::uint64_t offset, std::uint64_t length) {
    if (offset + length <= flushed_) {
        return Ok{};
    }
    return Sync();
}

// Writes past the cache would need the file opened again with FILE_FLAG_NO_BUFFERING; the
// cached path with its bounded write-back serves every volume.
bool File::WriteDirect() {
    return false;
}

Status File::WriteThroughCache() {
    return Ok{};
}

Status File::Sync() {
    if (!::FlushFileBuffers(AsHandle(handle_))) {
        return LastError(path_);
    }
    // Writes come from the thread that flushes, so everything up to the present size is out.
    if (auto size = Size(); size) {
        flushed_ = size.value();
    }
    return Ok{};
}

void File::DropCache() {}

Status File::Close() {
    if (handle_ == -1) {
        return Ok{};
    }
    HANDLE h = AsHandle(handle_);
    handle_ = -1;
    if (!::CloseHandle(h)) {
        return LastError(path_);
    }
    return Ok{};
}

Status SyncFolder(const std::filesystem::path&) {
    return Ok{};  // renames are written through (MOVEFILE_WRITE_THROUGH) on Windows
}

Status ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return LastError(to);
    }
    return Ok{};
}

Status RenameNew(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing entry fails the move.
    if (!::MoveFileExW(SystemPath(from).c_str(), SystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH)) {
        return LastError(to);
    }
    return Ok{};
}

Result<bool> RemoveUnused(const std::filesystem::path& path) {
    // Opened without sharing: any other open handle of the file fails this open.
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_SHARING_VIOLATION) {
            return false;
        }
        return LastError(path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) {
        Error error = LastError(path);
        ::CloseHandle(h);
        return error;
    }
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        ::CloseHandle(h);
        return MakeError(Utf8FromPath(path), "not a regular file, so it is left as it is",
                         ErrorKind::NotAFile);
    }
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
        Error error = LastError(path);
        ::CloseHandle(h);
        return error;
    }
    ::CloseHandle(h);
    return true;
}

Status RemoveName(const std::filesystem::path& path) {
    if (!::DeleteFileW(SystemPath(path).c_str())) {
        return LastError(path);
    }
    return Ok{};
}

// The sharing of the open handle is the lock: a holder alone opens without sharing, so any other
// opener fails until the handle is closed, which the system does when the process ends however it
// ends; shared holders open sharing with each other, which keeps out a holder alone and is kept
// out by one. Delete-on-close removes the file with its last handle. A link or a folder of the
// name is refused, never followed.
Result<NameLock> NameLock::Acquire(const std::filesystem::path& path, LockMode mode) {
    DWORD attributes = ::GetFileAttributesW(SystemPath(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
        return MakeError(Utf8FromPath(path),
                         "is not a regular file (a folder or a link), so it cannot serve as a "
                         "lock; nothing was changed, and it must be removed by hand",
                         ErrorKind::NotAFile);
    }
    const DWORD sharing =
        mode == LockMode::Shared ? FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0;
    HANDLE h = ::CreateFileW(
        SystemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, sharing, nullptr,
        OPEN_ALWAYS,
        FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A file whose last holder is closing it is delete-pending: busy for a moment too.
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED) {
            return MakeError(Utf8FromPath(path),
                             std::make_error_code(std::errc::device_or_resource_busy));
        }
        return LastError(path);
    }
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        return MakeError(Utf8FromPath(path), "is not a regular file, so it cannot serve as a lock",
                         ErrorKind::NotAFile);
    }
    return NameLock(reinterpret_cast<std::intptr_t>(h), path, mode);
}

bool NameLock::IsHeld(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    }
    ::CloseHandle(h);
    return false;
}

bool NameLock::IsInUse(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(SystemPath(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED;
    }
    ::CloseHandle(h);
    return false;
}

void NameLock::Release() {
    if (handle_ == -1) {
        return;
    }
    ::CloseHandle(AsHandle(handle_));
    handle_ = -1;
}

}  // namespace tessaly::platform
