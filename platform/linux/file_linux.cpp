#include "platform/file.h"
#include "platform/linux/paths_linux.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <limits>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace tessaly::platform {
namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

Error FileError(const std::string& path) {
    return MakeError(path, LastError());
}

Error FileError(const std::filesystem::path& path) {
    return FileError(path.native());
}

// Repeats a system call that a signal interrupted before it did anything.
template <class Call>
auto Retry(Call call) {
    for (;;) {
        auto rc = call();
        if (rc >= 0 || errno != EINTR) {
            return rc;
        }
    }
}

Error NotRegular(const std::string& path, mode_t mode) {
    if (S_ISDIR(mode)) {
        return MakeError(path, std::make_error_code(std::errc::is_a_directory));
    }
    return MakeError(path,
                     "not a regular file (a pipe, a device or a socket); only files are copied",
                     ErrorKind::NotAFile);
}

Error LinkRefused(const std::string& path) {
    return MakeError(path, "a link, which is not followed on the device", ErrorKind::NotAFile);
}

}  // namespace

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

namespace {

// Refuses, by its status, what must be a regular file and is not. pathText() gives the path that
// an error names: made only for an error, since listing a store checks every file of it.
template <class PathText>
Status RegularOnly(const struct stat& st, PathText pathText) {
    if (S_ISLNK(st.st_mode)) {
        return LinkRefused(pathText());
    }
    if (!S_ISREG(st.st_mode)) {
        return NotRegular(pathText(), st.st_mode);
    }
    return Ok{};
}

// The status of the entry `name` of the folder `at` (AT_FDCWD: name is a whole path) that must
// be a regular file, into `st`; anything else is refused. Without followLinks the entry itself is
// looked at, and a link is refused, never followed.
template <class PathText>
Status StatRegularAt(int at, const char* name, struct stat& st, bool followLinks,
                     PathText pathText) {
    if (::fstatat(at, name, &st, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        const std::error_code error = LastError();
        return MakeError(pathText(), error);
    }
    return RegularOnly(st, pathText);
}

Status StatRegular(const std::string& path, struct stat& st, bool followLinks) {
    return StatRegularAt(AT_FDCWD, path.c_str(), st, followLinks, [&] { return path; });
}

// Opens a regular file read-only and non-blocking, checking its type before and after the
// open, so that a pipe put in the file's place since the test cannot hang the open. `st` holds
// the open file's status. Without followLinks a link is refused and never followed.
Result<int> OpenRegular(const std::filesystem::path& path, struct stat& st, bool followLinks) {
    if (auto regular = StatRegular(path.native(), st, followLinks); !regular) {
        return regular.error();
    }
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    int fd = Retry([&] { return ::open(path.c_str(), flags); });
    if (fd < 0) {
        if (errno == ELOOP && !followLinks) {
            return LinkRefused(path.native());
        }
        return FileError(path);
    }
    if (::fstat(fd, &st) != 0) {
        Error error = FileError(path);
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotRegular(path.native(), st.st_mode);
    }
    return fd;
}

Result<int> OpenForReading(const std::filesystem::path& path, bool followLinks) {
    struct stat st {};
    auto opened = OpenRegular(path, st, followLinks);
    if (!opened) {
        return opened.error();
    }
    const int fd = opened.value();
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        Error error = FileError(path);
        ::close(fd);
        return error;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

// Measures without opening: the entry's own status (a link is refused, never followed) and
// whether this process may read it, as the open would have said. Listing a store measures every
// file in it, so two system calls here instead of four, and nothing on the device is opened.
// `at` and `name` are as for StatRegularAt.
// `owner` is this process's effective user when the caller knows it: its own files with the
// owner's read right set are readable without asking (see FolderFiles::MeasureStored).
template <class PathText>
Result<std::uint64_t> MeasureAt(int at, const char* name, bool followLinks, PathText pathText,
                                std::optional<uid_t> owner = std::nullopt) {
    struct stat st {};
    if (auto regular = StatRegularAt(at, name, st, followLinks, pathText); !regular) {
        return regular.error();
    }
    if (owner && st.st_uid == *owner && (st.st_mode & S_IRUSR) != 0) {
        return static_cast<std::uint64_t>(st.st_size);
    }
    if (::faccessat(at, name, R_OK, AT_EACCESS | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW)) != 0) {
        const std::error_code error = LastError();
        return MakeError(pathText(), error);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

Result<std::uint64_t> Measure(const std::string& path, bool followLinks) {
    return MeasureAt(AT_FDCWD, path.c_str(), followLinks, [&] { return path; });
}

}  // namespace

Result<File> File::OpenRead(const std::filesystem::path& path) {
    auto fd = OpenForReading(path, true);
    if (!fd) {
        return fd.error();
    }
    return File(fd.value(), path);
}

Result<File> File::OpenStored(const std::filesystem::path& path) {
    auto fd = OpenForReading(path, false);
    if (!fd) {
        return fd.error();
    }
    return File(fd.value(), path);
}

Result<std::uint64_t> File::MeasureRegular(const std::filesystem::path& path) {
    return Measure(path, true);
}

Result<std::uint64_t> File::MeasureStored(const std::filesystem::path& path) {
    return Measure(path, false);
}

Result<std::uint64_t> File::MeasureStored(const std::filesystem::path& folder,
                                          std::string_view name) {
    // The joined path as a plain string: a path object would take the folder apart again.
    return Measure(JoinedPathText(folder, name), false);
}

Result<FolderFiles> FolderFiles::Open(const std::filesystem::path& folder) {
    // O_PATH: the folder is only a place to look names up in, never read through this handle.
    const int fd = Retry(
        [&] { return ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        return FileError(folder);
    }
    FolderFiles opened(fd, folder);
    opened.owner_ = ::geteuid();
    return opened;
}

FolderFiles::FolderFiles(FolderFiles&& other) noexcept
    : handle_(other.handle_), owner_(other.owner_), folder_(std::move(other.folder_)) {
    other.handle_ = -1;
}

FolderFiles& FolderFiles::operator=(FolderFiles&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        owner_ = other.owner_;
        folder_ = std::move(other.folder_);
        other.handle_ = -1;
    }
    return *this;
}

FolderFiles::~FolderFiles() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

Result<std::uint64_t> FolderFiles::MeasureStored(const std::string& name) const {
    // A name is one entry of the folder: one with a separator (or none at all) would reach
    // another file than the one the folder's listing named.
    if (name.empty() || name.find('/') != std::string::npos) {
        return MakeError(JoinedPathText(folder_, name),
                         std::make_error_code(std::errc::invalid_argument));
    }
    // The owner's read right is the mode's own bits: a file's access list keeps its owner's entry
    // in them, and the rights a process's capabilities add only widen it. A device's files are
    // mostly the mounting user's own (FAT has no owners; the mount gives them all one), so most
    // need no second system call; any other file asks the system.
    return MeasureAt(
        static_cast<int>(handle_), name.c_str(), false,
        [&] { return JoinedPathText(folder_, name); }, owner_);
}

Result<File> File::CreateWrite(const std::filesystem::path& path) {
    int fd =
        Retry([&] { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); });
    if (fd < 0) {
        return FileError(path);
    }
    return File(fd, path);
}

Result<File> File::CreateNew(const std::filesystem::path& path) {
    int fd = Retry([&] {
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    });
    if (fd < 0) {
        return FileError(path);
    }
    return File(fd, path);
}

Result<File> File::CreateNewReadWrite(const std::filesystem::path& path) {
    int fd = Retry([&] {
        return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    });
    if (fd < 0) {
        return FileError(path);
    }
    return File(fd, path);
}

Result<File> File::OpenStoredWrite(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO without a reader is refused at once rather than waited on.
    const int fd =
        Retry([&] { return ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC); });
    if (fd < 0) {
        if (errno == ELOOP) {
            return LinkRefused(path.native());
        }
        return FileError(path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        Error error = FileError(path);
        ::close(fd);
        return error;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return NotRegular(path.native(), st.st_mode);
    }
    if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        Error error = FileError(path);
        ::close(fd);
        return error;
    }
    return File(fd, path);
}

bool File::IsOpen() const {
    return handle_ >= 0;
}

Result<std::size_t> File::Read(std::span<std::byte> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        ssize_t n = ::read(static_cast<int>(handle_), buffer.data() + got, buffer.size() - got);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileError(path_);
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

Status File::WriteAll(std::span<const std::byte> data) {
    std::size_t put = 0;
    while (put < data.size()) {
        ssize_t n = ::write(static_cast<int>(handle_), data.data() + put, data.size() - put);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileError(path_);
        }
        if (n == 0) {
            return MakeError(path_.native(), std::make_error_code(std::errc::no_space_on_device));
        }
        put += static_cast<std::size_t>(n);
    }
    return Ok{};
}

Result<std::uint64_t> File::Size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        return FileError(path_);
    }
    return static_cast<std::uint64_t>(st.st_size);
}

Result<FileIdentity> File::Identity() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        return FileError(path_);
    }
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
}

Result<FileStamp> File::Stamp() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        return FileError(path_);
    }
    constexpr std::int64_t kNano = 1'000'000'000;
    return FileStamp{{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
                     static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNano + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNano + st.st_ctim.tv_nsec};
}

// Through the descriptor's own entry in /proc: the open file itself, never a name that another
// program may have given to another file meanwhile.
Result<File> File::ReopenRead(const std::filesystem::path& name) const {
    const std::string self = "/proc/self/fd/" + std::to_string(handle_);
    const int fd = Retry([&] { return ::open(self.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC); });
    if (fd < 0) {
        return FileError(name);
    }
    struct stat opened {};
    struct stat held {};
    if (::fstat(fd, &opened) != 0 || ::fstat(static_cast<int>(handle_), &held) != 0) {
        Error error = FileError(name);
        ::close(fd);
        return error;
    }
    if (opened.st_dev != held.st_dev || opened.st_ino != held.st_ino) {
        ::close(fd);
        return MakeError(name.native(), "could not be opened again as the same file",
                         ErrorKind::Other);
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return File(fd, name);
}

Status File::Rewind() {
    if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) {
        return FileError(path_);
    }
    return Ok{};
}

Status File::SeekTo(std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(static_cast<int>(handle_), static_cast<off_t>(offset), SEEK_SET) !=
            static_cast<off_t>(offset)) {
        return FileError(path_);
    }
    return Ok{};
}

Status File::LockInUse() {
    if (Retry([&] { return ::flock(static_cast<int>(handle_), LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            return MakeError(path_.native(),
                             std::make_error_code(std::errc::device_or_resource_busy));
        }
        return FileError(path_);
    }
    return Ok{};
}

Status File::StartFlush(std::uint64_t offset, std::uint64_t length) {
    if (Retry([&] {
            return ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                                     static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
        }) == 0) {
        return Ok{};
    }
    if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE) {
        return Ok{};  // the file system cannot start writeback early; WaitFlush will sync instead
    }
    return FileError(path_);
}

Status File::WaitFlush(std::uint64_t offset, std::uint64_t length) {
    const unsigned flags =
        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
    if (Retry([&] {
            return ::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                                     static_cast<off_t>(length), flags);
        }) == 0) {
        return Ok{};
    }
    if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE) {
        return Sync();
    }
    return FileError(path_);
}

bool File::WriteDirect() {
    const int fd = static_cast<int>(handle_);
    struct statfs volume {};
    if (::fstatfs(fd, &volume) != 0) {
        return false;
    }
    constexpr unsigned long kExt = 0xEF53, kXfs = 0x58465342, kBtrfs = 0x9123683E;
    const auto type = static_cast<unsigned long>(volume.f_type);
    if (type != kExt && type != kXfs && type != kBtrfs) {
        return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_DIRECT) == 0;
}

Status File::WriteThroughCache() {
    const int fd = static_cast<int>(handle_);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_DIRECT) != 0) {
        return FileError(path_);
    }
    return Ok{};
}

Status File::Sync() {
    if (Retry([&] { return ::fdatasync(static_cast<int>(handle_)); }) == 0) {
        return Ok{};
    }
    if (errno == EINVAL || errno == EROFS) {
        return Ok{};  // nothing to flush on this kind of file
    }
    return FileError(path_);
}

void File::DropCache() {
    ::posix_fadvise(static_cast<int>(handle_), 0, 0, POSIX_FADV_DONTNEED);
}

Status File::Close() {
    if (handle_ < 0) {
        return Ok{};
    }
    int fd = static_cast<int>(handle_);
    handle_ = -1;
    if (::close(fd) != 0 && errno != EINTR) {
        return FileError(path_);
    }
    return Ok{};
}

}  // namespace tessaly::platform

namespace tessaly::platform {

Status SyncFolder(const std::filesystem::path& folder) {
    int fd = Retry([&] { return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
    if (fd < 0) {
        return FileError(folder);
    }
    int rc = Retry([&] { return ::fsync(fd); });
    int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) {
        return MakeError(folder.native(), std::error_code(err, std::generic_category()));
    }
    return Ok{};
}

}  // namespace tessaly::platform

namespace tessaly::platform {

Status ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (Retry([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
        return FileError(to);
    }
    return Ok{};
}

Status RenameNew(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (Retry([&] {
            return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
        }) == 0) {
        return Ok{};
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return FileError(to);
    }
    // The file system takes no flags for a rename (FUSE, older ones): a second name, which is
    // never made over an entry, then the first name removed.
    if (Retry([&] { return ::link(from.c_str(), to.c_str()); }) == 0) {
        if (Retry([&] { return ::unlink(from.c_str()); }) != 0) {
            return FileError(from);
        }
        return Ok{};
    }
    if (errno == EEXIST) {
        return FileError(to);
    }
    // No hard links either (FAT): the name is looked up just before the rename.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        return MakeError(to.native(), std::make_error_code(std::errc::file_exists));
    }
    if (errno != ENOENT) {
        return FileError(to);
    }
    if (Retry([&] { return ::rename(from.c_str(), to.c_str()); }) != 0) {
        return FileError(to);
    }
    return Ok{};
}

Result<bool> RemoveUnused(const std::filesystem::path& path) {
    int fd =
        Retry([&] { return ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        return errno == ELOOP ? LinkRefused(path.native()) : FileError(path);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return FileError(path);
    }
    if (!S_ISREG(st.st_mode)) {
        return NotRegular(path.native(), st.st_mode);
    }
    if (Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0) {
        if (errno == EWOULDBLOCK) {
            return false;
        }
        return FileError(path);
    }
    // Held now: the name is removed only while it still names this very file.
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != st.st_dev ||
        named.st_ino != st.st_ino) {
        return false;
    }
    if (Retry([&] { return ::unlink(path.c_str()); }) != 0) {
        return FileError(path);
    }
    return true;
}

Status RemoveName(const std::filesystem::path& path) {
    if (Retry([&] { return ::unlink(path.c_str()); }) != 0) {
        return FileError(path);
    }
    return Ok{};
}

namespace {

// Opens an existing lock file without following a link and without blocking on a pipe; anything
// but a regular file is refused.
int OpenLockFile(const std::filesystem::path& path, int access) {
    int fd =
        Retry([&] { return ::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

Error NotALockFile(const std::filesystem::path& path) {
    return MakeError(path.native(),
                     "is not a regular file (a folder, a link or a pipe), so it cannot serve as "
                     "a lock; nothing was changed, and it must be removed by hand",
                     ErrorKind::NotAFile);
}

}  // namespace

Result<NameLock> NameLock::Acquire(const std::filesystem::path& path, LockMode mode) {
    // A holder removes the file before it lets go; a file locked after that removal is no longer
    // the one of that name, so the lock is taken again on the file the name now reaches.
    for (;;) {
        // Made here, the file goes again when the lock cannot be taken.
        bool made = true;
        int fd = Retry([&] {
            return ::open(path.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
        });
        if (fd < 0 && errno == EEXIST) {
            made = false;
            fd = Retry(
                [&] { return ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
        }
        if (fd < 0) {
            if (errno == ENOENT && !made) {
                continue;  // removed by its holder between the two opens
            }
            if (errno == ELOOP || errno == EISDIR || errno == ENXIO) {
                return NotALockFile(path);
            }
            return FileError(path);
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return NotALockFile(path);
        }
        const int operation = mode == LockMode::Shared ? LOCK_SH : LOCK_EX;
        if (Retry([&] { return ::flock(fd, operation | LOCK_NB); }) != 0) {
            int err = errno;
            if (made && err != EWOULDBLOCK) {
                ::unlink(path.c_str());  // nobody can hold it: the lock itself failed
            }
            ::close(fd);
            if (err == EWOULDBLOCK) {
                return MakeError(path.native(),
                                 std::make_error_code(std::errc::device_or_resource_busy));
            }
            return MakeError(path.native(), std::error_code(err, std::generic_category()));
        }
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            return NameLock(fd, path, mode);
        }
        ::close(fd);
    }
}

bool NameLock::IsHeld(const std::filesystem::path& path) {
    int fd = OpenLockFile(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    bool held = Retry([&] { return ::flock(fd, LOCK_SH | LOCK_NB); }) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also ends the shared hold just taken
    return held;
}

bool NameLock::IsInUse(const std::filesystem::path& path) {
    int fd = OpenLockFile(path, O_RDONLY);
    if (fd < 0) {
        return false;
    }
    bool used = Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK;
    ::close(fd);  // also ends the hold just taken
    return used;
}

void NameLock::Release() {
    if (handle_ == -1) {
        return;
    }
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    // The file goes with its last holder: a shared holder that can have the lock alone now is
    // the last one. (Should the name reach another file by then, the next holder sees it.)
    if (mode_ == LockMode::Exclusive ||
        Retry([&] { return ::flock(fd, LOCK_EX | LOCK_NB); }) == 0) {
        ::unlink(path_.c_str());
    }
    ::close(fd);
}

}  // namespace tessaly::platform
