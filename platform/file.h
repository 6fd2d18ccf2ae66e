#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.h"

namespace tessaly::platform {

// Which file a path reaches, however it is spelled (letter case on FAT, links, bind mounts).
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

// What a file is at one moment, as far as the system says: which file, how long, and when its
// data (modified) and its data or attributes (changed) were last written, in nanoseconds since
// the system's epoch. A file rewritten in place keeps its identity and maybe its size, but its
// change time moves on, and a program cannot set that back.
struct FileStamp {
    FileIdentity identity;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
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

    // Opens a regular file for reading. Anything else (a folder, a pipe, a device) is refused
    // before it is opened for reading, so a pipe without a writer cannot hang the caller.
    static Result<File> OpenRead(const std::filesystem::path& path);
    // Opens a file of the device's store for reading. The device's contents are outside input: a
    // link is refused, never followed, and so is anything but a regular file, without blocking.
    static Result<File> OpenStored(const std::filesystem::path& path);
    // The size of a regular file that could be opened for reading, with the errors OpenRead
    // gives, at the least cost: listing a store measures every file in it.
    static Result<std::uint64_t> MeasureRegular(const std::filesystem::path& path);
    // The same for a file of the device's store: a link is refused, as OpenStored refuses it.
    static Result<std::uint64_t> MeasureStored(const std::filesystem::path& path);
    // The same for the entry `name` of a folder: what listing a store asks of each of its files.
    static Result<std::uint64_t> MeasureStored(const std::filesystem::path& folder,
                                               std::string_view name);
    // Creates the file, or truncates an existing one, for writing only.
    static Result<File> CreateWrite(const std::filesystem::path& path);
    // Creates a file that must not exist yet, for writing only; a link of that name is an error,
    // never followed.
    static Result<File> CreateNew(const std::filesystem::path& path);
    // The same, for writing and then reading back what was written through this very file (a
    // copy verified by the descriptor that wrote it, never by its name again); the file may be
    // renamed while it is open.
    static Result<File> CreateNewReadWrite(const std::filesystem::path& path);
    // Opens a file of the device's store that exists already, for writing only, at its start: a
    // link is refused, never followed, and so is anything but a regular file, without blocking.
    static Result<File> OpenStoredWrite(const std::filesystem::path& path);

    bool IsOpen() const;
    const std::filesystem::path& Path() const { return path_; }

    // Reads up to buffer.size() bytes; 0 means the end of the file.
    Result<std::size_t> Read(std::span<std::byte> buffer);
    // Writes every byte or fails; a write that makes no progress is an error, not a retry.
    Status WriteAll(std::span<const std::byte> data);
    Result<std::uint64_t> Size() const;
    Result<FileIdentity> Identity() const;
    Result<FileStamp> Stamp() const;
    // The same file opened once more, for reading only, from its first byte: the file this object
    // holds, whatever its name now stands for. `name` is the path its errors give.
    Result<File> ReopenRead(const std::filesystem::path& name) const;
    // Moves the position of the next read or write back to the start of the file.
    Status Rewind();
    // Moves the position of the next read or write to `offset` bytes from the start.
    Status SeekTo(std::uint64_t offset);
    // Marks the file as in use by this process for as long as it is open, so that RemoveUnused
    // leaves it: an exclusive flock on Linux (the error code is device_or_resource_busy when
    // another holds it); nothing on Windows, where the open handle itself keeps RemoveUnused out.
    Status LockInUse();

    // Starts writing the given range of a written file to the device, without waiting.
    Status StartFlush(std::uint64_t offset, std::uint64_t length);
    // Waits until the given range has reached the device.
    Status WaitFlush(std::uint64_t offset, std::uint64_t length);
    // Waits until all data of the file has reached the device.
    Status Sync();

    // Where the file system is known to take them well (ext4, XFS, Btrfs on Linux), makes the
    // file's writes from now on go to the device directly, past the system's cache: each write
    // must then start at a multiple of DirectAlignment, come from memory aligned to it, and be a
    // multiple of it long, and returns once the device has the data. False elsewhere, the file
    // unchanged: FAT's, exFAT's and FUSE's direct writes fall back to cached writes flushed one at
    // a time. WriteThroughCache returns the file to cached writes.
    bool WriteDirect();
    Status WriteThroughCache();
    static constexpr std::size_t DirectAlignment = 4096;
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
    std::uint64_t flushed_ = 0;  // Windows: the size the file had at its last full flush
};

}  // namespace tessaly::platform

namespace tessaly::platform {

// A folder opened once so that many of its files can be measured by their names: each name is
// looked up in the folder alone instead of along the whole path again (listing a store measures
// every one of its files), and all of them in the same folder, even if another program renames a
// folder on the way meanwhile. Movable, not copyable.
class FolderFiles {
  public:
    FolderFiles(FolderFiles&& other) noexcept;
    FolderFiles& operator=(FolderFiles&& other) noexcept;
    FolderFiles(const FolderFiles&) = delete;
    FolderFiles& operator=(const FolderFiles&) = delete;
    ~FolderFiles();

    // Opens the folder; a link in its place is refused, never followed.
    static Result<FolderFiles> Open(const std::filesystem::path& folder);
    // File::MeasureStored(folder, name) for the folder's entry `name`; an error names the whole
    // path. A name that is not a single entry (empty, or with a separator) is refused.
    Result<std::uint64_t> MeasureStored(const std::string& name) const;
    const std::filesystem::path& Folder() const { return folder_; }

  private:
    FolderFiles(std::intptr_t handle, std::filesystem::path folder)
        : handle_(handle), folder_(std::move(folder)) {}

    std::intptr_t handle_ = -1;  // a descriptor on Linux; unused on Windows
    std::uint32_t owner_ = 0;    // Linux: the effective user of this process, when it opened it
    std::filesystem::path folder_;
};

// Renames a file within its folder, replacing an entry of the new name in one step (a file or a
// link, which is replaced itself and never followed).
Status ReplaceName(const std::filesystem::path& from, const std::filesystem::path& to);

// Renames a file within its folder to a name that nothing has: an entry of that name (under any
// spelling the file system takes for it) is left as it is, and the error's kind is Exists. In one
// step where the file system offers one (renameat2 or a hard link on Linux, MoveFileExW on
// Windows); elsewhere (FAT through FUSE) the name is looked up just before the rename, which leaves
// a window of one system call for another program.
Status RenameNew(const std::filesystem::path& from, const std::filesystem::path& to);

// Removes a regular file that no program uses (see File::LockInUse): true when it was removed,
// false when a program holds it. Anything but a regular file (a link, a folder, a pipe) is left,
// with an error, and never followed or waited on.
Result<bool> RemoveUnused(const std::filesystem::path& path);

// Removes a file or a link (the link itself, never what it points to).
Status RemoveName(const std::filesystem::path& path);

// How a lock is held: by one holder alone, or by any number of holders that share it and keep
// out a holder that wants it alone.
enum class LockMode { Exclusive, Shared };

// Holds a lock file, so that one process of this machine at a time works on what the file's name
// stands for (or, shared, several that may work side by side). The hold ends with the object or
// with the process, however the process ends; the file is removed when its last holder releases
// it (a killed process may leave it, and the next holder takes it over). A lock file that is not
// a regular file (a folder, a pipe, a link) is refused, never followed and never waited on.
class NameLock {
  public:
    NameLock() = default;
    NameLock(NameLock&& other) noexcept;
    NameLock& operator=(NameLock&& other) noexcept;
    NameLock(const NameLock&) = delete;
    NameLock& operator=(const NameLock&) = delete;
    ~NameLock();

    // Takes the lock, creating the file when it is missing. When another holder has it, the error
    // code is std::errc::device_or_resource_busy.
    static Result<NameLock> Acquire(const std::filesystem::path& path,
                                    LockMode mode = LockMode::Exclusive);
    // True while a holder has the lock alone; never creates the file.
    static bool IsHeld(const std::filesystem::path& path);
    // True while any holder has the lock, alone or shared; never creates the file.
    static bool IsInUse(const std::filesystem::path& path);

    bool IsHeld() const { return handle_ != -1; }
    const std::filesystem::path& Path() const { return path_; }
    // Removes the file and ends the hold.
    void Release();

  private:
    NameLock(std::intptr_t handle, std::filesystem::path path, LockMode mode)
        : handle_(handle), path_(std::move(path)), mode_(mode) {}

    std::intptr_t handle_ = -1;
    std::filesystem::path path_;
    LockMode mode_ = LockMode::Exclusive;
};

// Makes the folder's entries (files created, renamed or removed in it) durable on the device.
Status SyncFolder(const std::filesystem::path& folder);

}  // namespace tessaly::platform
