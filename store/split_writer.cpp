#include "split_writer.h"

#include <algorithm>
#include <array>
#include <memory>
#include <system_error>

#include "file.h"
#include "paths.h"
#include "writeback.h"

namespace tessaly::store {
namespace {

int ProgressValue(std::uint64_t done, std::uint64_t total) {
    if (total == 0) {
        return 0;
    }
    std::uint64_t value = (10000 * done) / total;
    return static_cast<int>(std::min<std::uint64_t>(value, 10000));
}

bool StopRequested(const WriteRequest& request) {
    return request.stop != nullptr && request.stop->load(std::memory_order_relaxed);
}

class Writer {
  public:
    Writer(const WriteRequest& request, WriteObserver& observer)
        : request_(request), observer_(observer), buffer_(std::make_unique<Block>()) {}

    WriteResult Run() {
        Execute();
        if (result_.outcome != WriteOutcome::Complete) {
            RemoveCreated();
        }
        observer_.Done();
        return std::move(result_);
    }

  private:
    using Block = std::array<std::byte, BlockSize>;

    void Execute() {
        name_ = FileName(platform::Utf8FromPath(request_.source));
        auto source = platform::File::OpenRead(request_.source);
        if (!source) {
            Fail(source.error());
            return;
        }
        source_ = std::move(source.value());
        auto size = source_.Size();
        if (!size) {
            Fail(size.error());
            return;
        }
        result_.imageSize = size.value();
        if (result_.imageSize > MaxImageSize(request_.partSize)) {
            Refuse(TooLargeDetail(request_.partSize));
            return;
        }
        if (!CheckSourceIsNotStored()) {
            return;
        }
        if (!WriteChain()) {
            return;
        }
        result_.outcome = WriteOutcome::Complete;
        RemoveStaleChain();
        if (auto synced = platform::SyncFolder(request_.storeFolder); !synced) {
            Fail(synced.error());
        }
    }

    // A source reached under one of the names the chain will use would be truncated by its own
    // copy: refuse before anything is created.
    bool CheckSourceIsNotStored() {
        auto identity = source_.Identity();
        if (!identity) {
            Fail(identity.error());
            return false;
        }
        sourceIdentity_ = identity.value();
        int count = std::min(PartCount(result_.imageSize, request_.partSize), MaxStoredFiles);
        int k = 0;
        for (int i = 0; i < count; ++i, k = NextPartIndex(k)) {
            auto path = platform::JoinPath(request_.storeFolder, PartName(name_, k));
            if (platform::IdentityOf(path) == sourceIdentity_) {
                Refuse("the source is the stored file " + platform::Utf8FromPath(path) +
                       " that the transfer would overwrite");
                return false;
            }
        }
        return true;
    }

    bool WriteChain() {
        std::uint64_t remaining = result_.imageSize;
        std::uint64_t offset = 0;
        int k = 0;
        int partCounter = 0;
        std::string name = name_;
        for (;;) {
            if (StopRequested(request_)) {
                result_.outcome = WriteOutcome::Stopped;
                return false;
            }
            observer_.FileBegun(++partCounter);
            if (k > 0) {
                offset += request_.partSize;
                name = PartName(name, k);
            }
            std::uint64_t partLength = std::min(remaining, request_.partSize);
            if (!WriteStoredFile(name, offset, partLength)) {
                return false;
            }
            remaining -= partLength;
            k = NextPartIndex(k);
            lastIndex_ = k;
            if (k == PartIndexEnd || remaining == 0) {
                return true;
            }
        }
    }

    bool WriteStoredFile(const std::string& name, std::uint64_t offset, std::uint64_t partLength) {
        auto path = platform::JoinPath(request_.storeFolder, name);
        auto created = platform::File::CreateWrite(path);
        if (!created) {
            Fail(created.error());
            return false;
        }
        created_.push_back(path);
        platform::File target = std::move(created.value());

        std::uint64_t written = 0;
        BoundedWriteback writeback;
        while (written < partLength) {
            if (StopRequested(request_)) {
                result_.outcome = WriteOutcome::Stopped;
                return false;
            }
            std::size_t length =
                static_cast<std::size_t>(std::min<std::uint64_t>(BlockSize, partLength - written));
            std::span<std::byte> block(buffer_->data(), length);
            auto got = source_.Read(block);
            if (!got) {
                Fail(got.error());
                return false;
            }
            if (got.value() != length) {
                Fail(MakeError(platform::Utf8FromPath(request_.source),
                               "the file ended before its measured size; it may have been "
                               "changed while it was being copied"));
                return false;
            }
            if (auto put = target.WriteAll(block); !put) {
                Fail(put.error());
                return false;
            }
            written += length;
            if (auto flushed = writeback.Wrote(target, written); !flushed) {
                Fail(flushed.error());
                return false;
            }
            std::uint64_t bytesDone = offset + written;
            auto values =
                ProgressOf(request_.bytesBefore, bytesDone, request_.grandTotal, result_.imageSize);
            observer_.Progress(values.total, values.file);
        }
        if (auto synced = target.Sync(); !synced) {
            Fail(synced.error());
            return false;
        }
        if (auto closed = target.Close(); !closed) {
            Fail(closed.error());
            return false;
        }
        result_.storedFiles.push_back(name);
        return true;
    }

    // Chain files beyond the new last one belong to an earlier, longer image of the same name;
    // left in place they would be joined onto this image later.
    void RemoveStaleChain() {
        for (int k = lastIndex_; k != PartIndexEnd && k < PartIndexEnd; k = NextPartIndex(k)) {
            auto path = platform::JoinPath(request_.storeFolder, PartName(name_, k));
            std::error_code ec;
            auto status = std::filesystem::symlink_status(path, ec);
            if (ec || !std::filesystem::is_regular_file(status)) {
                continue;
            }
            if (platform::IdentityOf(path) == sourceIdentity_) {
                continue;  // never remove the file being transferred
            }
            if (!std::filesystem::remove(path, ec) && ec) {
                result_.staleLeft.push_back(MakeError(platform::Utf8FromPath(path), ec));
            }
        }
    }

    void RemoveCreated() {
        for (const auto& path : created_) {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
        result_.storedFiles.clear();
    }

    void Fail(Error error) {
        result_.outcome = WriteOutcome::Failed;
        result_.error = std::move(error);
    }

    void Refuse(std::string detail) {
        result_.outcome = WriteOutcome::Refused;
        result_.error = MakeError(platform::Utf8FromPath(request_.source), std::move(detail));
    }

    const WriteRequest& request_;
    WriteObserver& observer_;
    std::unique_ptr<Block> buffer_;
    WriteResult result_;
    platform::File source_;
    platform::FileIdentity sourceIdentity_;
    std::string name_;
    int lastIndex_ = 0;
    std::vector<std::filesystem::path> created_;
};

}  // namespace

ProgressValues ProgressOf(std::uint64_t bytesBefore, std::uint64_t bytesDone,
                          std::uint64_t grandTotal, std::uint64_t imageSize) {
    return {ProgressValue(bytesBefore + bytesDone, grandTotal),
            ProgressValue(bytesDone, imageSize)};
}

std::string TooLargeDetail(std::uint64_t partSize) {
    return "the image is too large for the device: at most " +
           std::to_string(MaxImageSize(partSize)) + " bytes fit in " +
           std::to_string(MaxStoredFiles) + " stored files";
}

WriteResult WriteImage(const WriteRequest& request, WriteObserver& observer) {
    return Writer(request, observer).Run();
}

}  // namespace tessaly::store
