#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "store/check.h"
#include "store/checksum_check.h"
#include "store/deletion.h"
#include "store/fix.h"
#include "store/hash.h"
#include "store/image_status.h"
#include "store/join.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/reorder.h"
#include "store/split_writer.h"
#include "store/store_reading.h"
#include "store/verify.h"

// The image store of one device, as both the window and the command line see it: opened once
// from the device root the user chose, and asked for everything done with the store's files.
namespace tessaly::store {

class Store {
  public:
    // The store of the device whose drive root (mount point) is deviceRoot: its folder is
    // deviceRoot/_iso. Opening touches nothing on the device; only tests give another part size
    // (a whole number of blocks).
    explicit Store(std::filesystem::path deviceRoot, std::uint64_t partSize = PartSize);

    const std::filesystem::path& DeviceRoot() const { return deviceRoot_; }
    // The device's _iso folder.
    const std::filesystem::path& Folder() const { return folder_; }
    std::uint64_t PartBytes() const { return partSize_; }

    // The one place that makes the store folder, when the device has none yet; a folder that is
    // there already is fine.
    Status Create() const;

    // The images in directory order, each with its part files; a missing folder lists nothing.
    Result<std::vector<StoredImage>> List() const;
    // One listed image, measured, with its status.
    ImageInfo Describe(const StoredImage& image) const;
    // Every image in directory order with its status.
    Result<std::vector<ImageInfo>> ListWithStatus() const;
    // The same, and what interrupted runs left, from one reading of the folder (see ReadStore):
    // what the window's tree shows. It touches every file of the store, so after a long
    // operation the window reads it on that operation's worker.
    StoreReading ListWithLeftovers() const;
    // The image of this exact name with its status; nothing when the listing has none.
    Result<std::optional<ImageInfo>> Find(const std::string& image) const;

    // The image that a person's `name` names, as the volume opens it (see FindImageNamed).
    Result<std::optional<ImageInfo>> FindNamed(std::string_view name) const;

    // Free bytes of the device's volume; nothing when it does not report them.
    std::optional<std::uint64_t> FreeBytes() const;

    // Writes the source as the image's chain of stored files (see WriteImage).
    // With a digest, it takes every byte of the source as the copy passes it.
    WriteResult Transfer(const std::filesystem::path& source, WriteObserver& observer,
                         const std::atomic<bool>* stop, platform::Digest* digest = nullptr) const;
    // The same with what the command line asks besides: a digest checked before the commit,
    // and the written files kept open for VerifyWritten.
    struct TransferOptions {
        platform::Digest* digest = nullptr;
        std::string expectedDigest;  // see WriteRequest
        bool keepForVerify = false;
        Resume resume = Resume::Continue;  // see WriteRequest
    };
    WriteResult Transfer(const std::filesystem::path& source, WriteObserver& observer,
                         const std::atomic<bool>* stop, const TransferOptions& options) const;
    // Joins the image's stored files into the target (see JoinImage); with keepOpen, the result
    // keeps the files open for VerifyJoin.
    JoinResult Join(const std::string& image, const std::filesystem::path& target,
                    JoinObserver& observer, const std::atomic<bool>* stop,
                    bool keepOpen = false) const;
    // Reads the stored files a transfer kept back from the device and compares them with the
    // source of sourceSize bytes: each must hold its slice of the source, the part size but for
    // the last.
    VerifyResult VerifyTransfer(const std::filesystem::path& source, std::uint64_t sourceSize,
                                const std::vector<std::string>& storedFiles,
                                const std::atomic<bool>& stop, VerifyObserver& observer) const;
    // The same for a transfer that kept its files (keepForVerify): reads the stored files it
    // wrote and its source through the descriptors it kept, whatever their names stand for now.
    // A difference found after the source itself changed is said to be that change.
    VerifyResult VerifyWritten(const WriteResult& written, const std::atomic<bool>& stop,
                               VerifyObserver& observer) const;
    // Reads a joined copy back from its device and compares it with the image's chain.
    VerifyResult VerifyJoin(const ImageInfo& image, const std::filesystem::path& target,
                            const std::atomic<bool>& stop, VerifyObserver& observer) const;
    // The same through the files a join kept open (keepOpen): the joined file is read back from
    // its device and compared with the stored files it was made from, whatever took their names
    // since. The target must still reach the joined file before and after the comparison: a copy
    // that another program replaced meanwhile is not called verified. Takes the files.
    VerifyResult VerifyJoin(JoinResult& joined, const std::filesystem::path& target,
                            const std::atomic<bool>& stop, VerifyObserver& observer) const;

    // The digest of a complete image, read from the device (see HashImage).
    HashResult Hash(const std::string& image, DigestAlgorithm algorithm,
                    const std::atomic<bool>* stop, HashObserver& observer) const;
    // Every image that a checksum list names, checked against its line (see CheckAgainstList).
    ChecksumCheck CheckChecksums(const ChecksumList& list, DigestAlgorithm algorithm,
                                 const std::atomic<bool>* stop,
                                 ChecksumCheckObserver& observer) const;

    // Every file of the image's stem as it is now: what a question about its deletion names.
    Result<StemFiles> FilesToDelete(std::string_view image) const;
    // Deletes every file of the image's stem (see DeleteImageFiles); with `asked`, only when they
    // are still the files the question named.
    DeleteResult Delete(std::string_view image, const StemFiles* asked = nullptr) const;
    // Makes the folder's entries durable on the device, after deletions.
    Status Sync() const;

    // Brings back what an interrupted sort left (see RecoverStrandedFiles).
    StrandedRecovery RecoverStranded() const;
    // Rewrites the directory order (see ReorderStore).
    ReorderResult Reorder(const std::vector<std::string>& names, const std::atomic<bool>* stop,
                          const ReorderHooks& hooks = {}) const;

    // Everything that looks wrong in the store (see CheckStore).
    std::vector<Finding> Check() const;
    // What interrupted runs left (see FindLeftovers).
    std::vector<Finding> Leftovers() const;
    // Repairs what is safe to repair (see FixStore), until the stop flag is seen.
    // With discardInterrupted, transfers kept to be continued go too.
    std::vector<Repair> Fix(const std::atomic<bool>* stop = nullptr,
                            bool discardInterrupted = false) const;

    // True while another run sorts or repairs the store, with its files moved away for a moment.
    bool SortOrRepairRunning() const;

    // Full path of a file of the store.
    std::filesystem::path PathOf(std::string_view name) const;

  private:
    std::filesystem::path deviceRoot_;
    std::filesystem::path folder_;
    std::uint64_t partSize_;
};

}  // namespace tessaly::store
