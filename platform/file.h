#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

#include "result.h"

namespace tessaly::platform {

// Which file a path reaches, however it is spelled (letter case on FAT, links, bind mounts).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// The identity of an existing file, or nothing when it does not exist or cannot be read.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

// An open file. Sources are only ever opened for reading; targets are created for writing.
// Movable, not copyable; the destructor closes what is still open.
class File {
  public:
    File() = default;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File();

    static Result<File> OpenRead(const std::filesystem::path& path);
    // Creates the file, or truncates an existing one, for writing only.
    static Result<File> CreateWrite(const std::filesystem::path& path);

    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }

    // Reads up to buffer.size() bytes; 0 means the end of the file.
    Result<std::size_t> Read(std::span<std::byte> buffer);
    // Writes every byte or fails; a write that makes no progress is an error, not a retry.
    Status WriteAll(std::span<const std::byte> data);
    Result<std::uint64_t> Size() const;
    Result<FileIdentity> Identity() const;

    // Starts writing the given range of a written file to the device, without waiting.
    Status StartFlush(std::uint64_t offset, std::uint64_t length);
    // Waits until the given range has reached the device.
    Status WaitFlush(std::uint64_t offset, std::uint64_t length);
    // Waits until all data of the file has reached the device.
    Status Sync();
    // Asks the system to forget its cached copy of the file, so the next read comes from the
    // device.
    void DropCache();

    // Closes the file and reports a failure of the close itself.
    Status Close();

  private:
    explicit File(std::intptr_t handle, std::filesystem::path path)
        : handle_(handle), path_(std::move(path)) {}

    std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
    std::filesystem::path path_;
};

}  // namespace tessaly::platform

namespace tessaly::platform {

// Makes the folder's entries (files created, renamed or removed in it) durable on the device.
Status SyncFolder(const std::filesystem::path& folder);

}  // namespace tessaly::platform
