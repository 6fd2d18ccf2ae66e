#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

// The one loop that reads a chain of files as one stream of bytes: verification reads copies and
// originals with it, digests read stored images and sources with it.
namespace tessaly::store {

class ChainReader {
  public:
    // Opens the files one after the other as the reading reaches them (sources and copies, never
    // the store's own files: those come open, see below).
    ChainReader(std::vector<std::filesystem::path> files, bool dropCache);
    // Reads files that are open already, in the given order (a store's chain, opened and checked
    // before the first byte is read).
    ChainReader(std::vector<platform::File> files, bool dropCache);

    // Fills the buffer unless the last file ends first; 0 means the end of the chain. With
    // dropCache each file's cached data is dropped as it is begun, so its bytes come from the
    // device and not from the page cache a copy left behind.
    Result<std::size_t> Read(std::span<std::byte> buffer);

    // The file that holds the byte at the given offset of the chain, and the offset inside it.
    std::pair<std::filesystem::path, std::uint64_t> Locate(std::uint64_t offset) const;

  private:
    Status Begin();

    std::vector<std::filesystem::path> paths_;
    std::vector<platform::File> opened_;  // when the files came open: taken one by one
    bool dropCache_;
    platform::File current_;
    std::size_t next_ = 0;
    std::uint64_t position_ = 0;
    std::vector<std::uint64_t> starts_;  // chain offset of the first byte of each file begun
};

// Reads a chain one block ahead on a thread of its own, so the device never waits while the
// caller works on the block before (compares it, digests it). One thread serves every block.
// Where no thread can be had, each read runs when its block is asked for.
class ReadAhead {
  public:
    ReadAhead(ChainReader& reader, std::size_t blockSize);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next block: full but for the chain's last; empty at the end. Valid until the next call.
    Result<std::span<const std::byte>> Next();
    // Waits for the read in flight: the reader is the caller's own again (to Locate an offset).
    void Settle();

  private:
    void Start();
    void Run();

    ChainReader& reader_;
    std::vector<std::byte> blocks_[2];
    std::size_t current_ = 0;  // the block being read, or to be read next
    bool asked_ = false;       // a read of the current block is asked for and not yet taken
    bool alone_ = false;       // no thread: the read runs in Next
    std::thread thread_;
    // Shared with the thread:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool reading_ = false;  // the thread is to read, or reads, the current block
    bool quit_ = false;
    std::optional<Result<std::size_t>> read_;  // what the read gave, once done
};

}  // namespace tessaly::store
