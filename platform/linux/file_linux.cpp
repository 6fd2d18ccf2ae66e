#include "file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tessaly::platform {
namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

Error FileError(const std::filesystem::path& path) {
    return MakeError(path.native(), LastError());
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

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
    other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)Close();
        handle_ = other.handle_;
        path_ = std::move(other.path_);
        other.handle_ = -1;
    }
    return *this;
}

File::~File() {
    (void)Close();
}

Result<File> File::OpenRead(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return FileError(path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return MakeError(path.native(), std::error_code(err, std::generic_category()));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return File(fd, path);
}

Result<File> File::CreateWrite(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return FileError(path);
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

Status File::StartFlush(std::uint64_t offset, std::uint64_t length) {
    if (::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                          static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE) == 0) {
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
    if (::sync_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                          static_cast<off_t>(length), flags) == 0) {
        return Ok{};
    }
    if (errno == ENOSYS || errno == EINVAL || errno == ESPIPE) {
        return Sync();
    }
    return FileError(path_);
}

Status File::Sync() {
    if (::fdatasync(static_cast<int>(handle_)) == 0) {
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
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return FileError(folder);
    }
    int rc = ::fsync(fd);
    int err = errno;
    ::close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) {
        return MakeError(folder.native(), std::error_code(err, std::generic_category()));
    }
    return Ok{};
}

}  // namespace tessaly::platform
