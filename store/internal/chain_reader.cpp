/*
 * Joins a list of files into one byte stream and can read that stream ahead on a second thread.
 * ReadAhead alternates two blocks: while the caller works on one, the thread fills the other
 * through ChainReader::Read. The reader, the blocks and the index of the current block change
 * hands by way of reading_, so the caller must leave the reader alone while that flag is set.
 */
#include "store/internal/chain_reader.h"

#include <system_error>

namespace tessaly::store {

ChainReader::ChainReader(std::vector<std::filesystem::path> files, bool dropCache)
    : paths_(std::move(files)), dropCache_(dropCache) {}

ChainReader::ChainReader(std::vector<platform::File> files, bool dropCache)
    : opened_(std::move(files)), dropCache_(dropCache) {
    // The paths are kept here too, since the end test in Read and the answers of Locate rest on
    // paths_ for both constructors.
    for (const auto& file : opened_) {
        paths_.push_back(file.Path());
    }
}

Status ChainReader::Begin() {
    if (!opened_.empty()) {
        current_ = std::move(opened_[next_]);
    } else {
        auto opened = platform::File::OpenRead(paths_[next_]);
        if (!opened) {
            return opened.error();
        }
        current_ = std::move(opened.value());
    }
    if (dropCache_) {
        current_.DropCache();
    }
    ++next_;
    return Ok{};
}

Result<std::size_t> ChainReader::Read(std::span<std::byte> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        if (!current_.IsOpen()) {
            if (next_ == paths_.size()) {
                break;
            }
            // Noted before the file is opened, so that Locate can name a file whose opening
            // failed.
            starts_.push_back(position_ + got);
            if (auto begun = Begin(); !begun) {
                return begun.error();
            }
        }
        auto n = current_.Read(buffer.subspan(got));
        if (!n) {
            return n.error();
        }
        // Zero bytes mean this file is used up; the loop goes on with the next, so one buffer can
        // span several files and empty files are passed over.
        if (n.value() == 0) {
            if (auto closed = current_.Close(); !closed) {
                return closed.error();
            }
            continue;
        }
        got += n.value();
    }
    position_ += got;
    return got;
}

std::pair<std::filesystem::path, std::uint64_t> ChainReader::Locate(std::uint64_t offset) const {
    std::size_t i = starts_.size();
    // With starts 0, 100 and 250, offset 120 steps back from the third file to the second and
    // gives 20 there.
    while (i > 1 && starts_[i - 1] > offset) {
        --i;
    }
    if (i == 0) {
        return {paths_.empty() ? std::filesystem::path() : paths_.front(), offset};
    }
    return {paths_[i - 1], offset - starts_[i - 1]};
}

ReadAhead::ReadAhead(ChainReader& reader, std::size_t blockSize)
    : reader_(reader),
      blocks_{std::vector<std::byte>(blockSize), std::vector<std::byte>(blockSize)} {
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
        alone_ = true;  // no thread to be had: each block is read when it is asked for
    }
    Start();
}

ReadAhead::~ReadAhead() {
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
}

void ReadAhead::Start() {
    asked_ = true;
    if (alone_) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        read_.reset();
        reading_ = true;
    }
    changed_.notify_all();
}

void ReadAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // A read asked for before quit_ was set is still finished, as reading_ is looked at first.
        changed_.wait(lock, [this] { return reading_ || quit_; });
        if (!reading_) {
            return;  // quitting with no read asked for
        }
        // The current block and the reader are the thread's until the read is done.
        std::vector<std::byte>& block = blocks_[current_];
        lock.unlock();
        Result<std::size_t> got = reader_.Read(block);
        lock.lock();
        read_.emplace(std::move(got));
        reading_ = false;
        changed_.notify_all();
    }
}

Result<std::span<const std::byte>> ReadAhead::Next() {
    if (!asked_) {
        return std::span<const std::byte>();  // the chain ended inside the block before
    }
    asked_ = false;
    std::optional<Result<std::size_t>> got;
    if (alone_) {
        got.emplace(reader_.Read(blocks_[current_]));
    } else {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !reading_; });
        got = std::move(read_);
        read_.reset();
    }
    if (!*got) {
        return got->error();
    }
    const std::vector<std::byte>& block = blocks_[current_];
    const std::span<const std::byte> filled(block.data(), got->value());
    // A full block may have more behind it, so the other block is started. A short one ends the
    // chain: no read is asked for and the next call returns an empty span. A chain that ends on a
    // block boundary takes one more read, which gets 0 bytes.
    if (got->value() == block.size()) {
        current_ = 1 - current_;
        Start();
    }
    return filled;
}

void ReadAhead::Settle() {
    // A read that never began (no thread) is not begun now.
    if (!alone_) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !reading_; });
    }
}

}  // namespace tessaly::store
