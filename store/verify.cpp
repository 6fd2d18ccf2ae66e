#include "store/verify.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <future>
#include <span>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/measure.h"
#include "store/naming.h"

namespace tessaly::store {
namespace {

// Reads a list of files as one stream of bytes.
class ChainReader {
  public:
    ChainReader(const std::vector<std::filesystem::path>& files, bool dropCache)
        : files_(files), dropCache_(dropCache) {}

    // Fills the buffer unless the last file ends first; 0 means the end of the chain.
    Result<std::size_t> Read(std::span<std::byte> buffer) {
        std::size_t got = 0;
        while (got < buffer.size()) {
            if (!current_.IsOpen()) {
                if (next_ == files_.size()) {
                    break;
                }
                auto opened = platform::File::OpenRead(files_[next_]);
                if (!opened) {
                    return opened.error();
                }
                current_ = std::move(opened.value());
                if (dropCache_) {
                    current_.DropCache();
                }
                starts_.push_back(position_ + got);
                ++next_;
            }
            auto n = current_.Read(buffer.subspan(got));
            if (!n) {
                return n.error();
            }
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

    // The file that holds the byte at the given offset of the chain, and the offset inside it.
    std::pair<std::filesystem::path, std::uint64_t> Locate(std::uint64_t offset) const {
        std::size_t i = starts_.size();
        while (i > 1 && starts_[i - 1] > offset) {
            --i;
        }
        if (i == 0) {
            return {files_.empty() ? std::filesystem::path() : files_.front(), offset};
        }
        return {files_[i - 1], offset - starts_[i - 1]};
    }

  private:
    const std::vector<std::filesystem::path>& files_;
    bool dropCache_;
    platform::File current_;
    std::size_t next_ = 0;
    std::uint64_t position_ = 0;
    std::vector<std::uint64_t> starts_;  // chain offset of the first byte of each file opened
};

VerifyResult Differs(const ChainReader& copies, std::uint64_t offset, std::string what) {
    auto [path, inFile] = copies.Locate(offset);
    return {VerifyOutcome::Mismatch,
            MakeError(platform::Utf8FromPath(path),
                      what + " (byte " + std::to_string(inFile) + " of this file)")};
}

}  // namespace

VerifyResult CompareCopies(const std::vector<std::filesystem::path>& copies,
                           const std::vector<std::filesystem::path>& originals,
                           const std::atomic<bool>& stop, VerifyObserver& observer) {
    std::uint64_t total = 0;
    for (const auto& original : originals) {
        auto size = FileSizeOf(original);
        if (!size) {
            return {VerifyOutcome::Failed, size.error()};
        }
        total += size.value();
    }
    observer.Measured(total);

    ChainReader copyReader(copies, true);
    ChainReader originalReader(originals, false);
    // Reads of 1 MiB: a tenth of the system calls of the copying blocks, and a device reading
    // back keeps its pace. The copies are read one block ahead on a thread of their own while
    // the originals' block is read and compared, so the device reading back never waits for
    // the comparison.
    constexpr std::size_t kReadSize = 8 * BlockSize;
    std::array<std::vector<std::byte>, 2> copyBlocks{std::vector<std::byte>(kReadSize),
                                                     std::vector<std::byte>(kReadSize)};
    std::vector<std::byte> originalBlock(kReadSize);
    // Where threads are short, the read runs when its result is asked for.
    const auto readAhead = [&copyReader](std::vector<std::byte>& block) {
        return std::async(std::launch::async | std::launch::deferred,
                          [&copyReader, &block] { return copyReader.Read(block); });
    };
    std::size_t current = 0;
    std::future<Result<std::size_t>> ahead = readAhead(copyBlocks[current]);
    // The reader is the copies' own again: no read of them runs any more.
    const auto settle = [&ahead] {
        if (ahead.valid()) {
            ahead.wait();
        }
    };
    std::uint64_t position = 0;
    for (;;) {
        auto a = ahead.get();
        if (!a) {
            return {VerifyOutcome::Failed, a.error()};
        }
        if (stop.load()) {
            return {VerifyOutcome::Stopped, std::nullopt};
        }
        const std::vector<std::byte>& copyBlock = copyBlocks[current];
        if (a.value() == kReadSize) {
            current = 1 - current;
            ahead = readAhead(copyBlocks[current]);
        }
        auto b = originalReader.Read(originalBlock);
        if (!b) {
            return {VerifyOutcome::Failed, b.error()};
        }
        std::size_t common = std::min(a.value(), b.value());
        // memcmp compares at the machine's full width; only a difference is looked for byte by
        // byte.
        if (common > 0 && std::memcmp(copyBlock.data(), originalBlock.data(), common) != 0) {
            auto [copyAt, originalAt] =
                std::mismatch(copyBlock.begin(), copyBlock.begin() + static_cast<long>(common),
                              originalBlock.begin());
            settle();
            return Differs(copyReader,
                           position + static_cast<std::uint64_t>(copyAt - copyBlock.begin()),
                           "differs from its source");
        }
        if (a.value() < b.value()) {
            settle();
            return Differs(copyReader, position + common - (common > 0 ? 1 : 0),
                           "is shorter than its source");
        }
        if (a.value() > b.value()) {
            settle();
            return Differs(copyReader, position + common, "is longer than its source");
        }
        position += common;
        observer.Progress(position);
        if (common == 0) {
            return {VerifyOutcome::Match, std::nullopt};
        }
        if (!ahead.valid()) {
            // The copies ended inside this block: what follows is their end.
            ahead = std::async(std::launch::deferred, [] { return Result<std::size_t>(0); });
        }
    }
}

}  // namespace tessaly::store
