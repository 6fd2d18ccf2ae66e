/*
 * Binds one device's root, store folder and part size to the free functions that do the store's
 * work, so that calls on one device agree on them. Most methods only pass these values on; the
 * verify methods check sizes or identities themselves before CompareCopies reads the bytes. The
 * object holds nothing else, so no listing is kept between calls. A transfer with keepForVerify,
 * or a join with keepOpen, has to come before the verify method that takes its result, because
 * that method reads through the files the result holds open.
 */
#include "store/store.h"

#include <algorithm>
#include <utility>

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "store/internal/store_lock.h"
#include "store/measure.h"
#include "store/reason.h"

namespace tessaly::store {

// folder_ is built from the member deviceRoot_, because the parameter has been moved from by then.
// This relies on the class declaring deviceRoot_ before folder_: members are initialised in the
// order of their declaration.
Store::Store(std::filesystem::path deviceRoot, std::uint64_t partSize)
    : deviceRoot_(std::move(deviceRoot)),
      folder_(platform::JoinPath(deviceRoot_, StoreFolderName)),
      partSize_(partSize) {}

Status Store::Create() const {
    std::error_code ec;
    // An error here reads as "no folder", since is_directory then returns false; the creation
    // below sets ec anew and reports what is wrong.
    if (std::filesystem::is_directory(folder_, ec)) {
        return Ok{};
    }
    // create_directory returns false without an error when the folder is already there, as when
    // another run made it after the check above. Only false together with an error is a failure;
    // otherwise the root is synced even if this call made nothing.
    if (!std::filesystem::create_directory(folder_, ec) && ec) {
        return MakeError(platform::Utf8FromPath(folder_), ec);
    }
    // The new folder is an entry of the device's root: without it on the device, no image
    // stored in it survives a pulled cable.
    return platform::SyncFolder(deviceRoot_);
}

Result<std::vector<StoredImage>> Store::List() const {
    return ListStore(folder_);
}

ImageInfo Store::Describe(const StoredImage& image) const {
    return DescribeImage(image, folder_, partSize_);
}

Result<std::vector<ImageInfo>> Store::ListWithStatus() const {
    auto listed = List();
    // A failed listing is passed on as an error, so that it is not mistaken for a store without
    // images.
    if (!listed) {
        return listed.error();
    }
    return DescribeImages(listed.value(), folder_, partSize_);
}

Result<std::optional<ImageInfo>> Store::Find(const std::string& image) const {
    return FindImage(folder_, image, partSize_);
}

Result<std::optional<ImageInfo>> Store::FindNamed(std::string_view name) const {
    return FindImageNamed(folder_, name, partSize_);
}

std::optional<std::uint64_t> Store::FreeBytes() const {
    return platform::FreeBytes(deviceRoot_);
}

// Leaves expectedDigest, keepForVerify and resume at the defaults of WriteRequest; the overload
// below sets them from its options.
WriteResult Store::Transfer(const std::filesystem::path& source, WriteObserver& observer,
                            const std::atomic<bool>* stop, platform::Digest* digest) const {
    WriteRequest request;
    request.source = source;
    request.storeFolder = folder_;
    request.partSize = partSize_;
    request.stop = stop;
    request.digest = digest;
    return WriteImage(request, observer);
}

WriteResult Store::Transfer(const std::filesystem::path& source, WriteObserver& observer,
                            const std::atomic<bool>* stop, const TransferOptions& options) const {
    WriteRequest request;
    request.source = source;
    request.storeFolder = folder_;
    request.partSize = partSize_;
    request.stop = stop;
    request.digest = options.digest;
    request.expectedDigest = options.expectedDigest;
    request.keepForVerify = options.keepForVerify;
    request.resume = options.resume;
    return WriteImage(request, observer);
}

JoinResult Store::Join(const std::string& image, const std::filesystem::path& target,
                       JoinObserver& observer, const std::atomic<bool>* stop, bool keepOpen) const {
    JoinRequest request;
    request.keepOpen = keepOpen;
    request.storeFolder = folder_;
    request.image = image;
    request.target = target;
    request.partSize = partSize_;
    request.stop = stop;
    return JoinImage(request, observer);
}

// Works by name, and checks each file's size before any bytes are compared, so a file of the wrong
// length is reported without a long read. storedFiles must be in chain order, because the slice
// expected of a file follows from the files before it.
VerifyResult Store::VerifyTransfer(const std::filesystem::path& source, std::uint64_t sourceSize,
                                   const std::vector<std::string>& storedFiles,
                                   const std::atomic<bool>& stop, VerifyObserver& observer) const {
    std::vector<std::filesystem::path> copies;
    std::uint64_t offset = 0;
    for (const auto& name : storedFiles) {
        auto path = PathOf(name);
        // With parts of 4 bytes and a source of 10, three files must hold 4, 4 and 2 bytes. offset
        // grows by expected, which is at most what is left, so it never passes sourceSize and the
        // unsigned subtraction cannot wrap. A file past the end of the source is expected to hold
        // 0 bytes.
        std::uint64_t expected = std::min(partSize_, sourceSize - offset);
        auto size = FileSizeOf(path);
        if (!size) {
            return {VerifyOutcome::Failed, size.error()};
        }
        if (size.value() != expected) {
            return {VerifyOutcome::Failed,
                    MakeError(platform::Utf8FromPath(path),
                              "verify failed: the file holds " + std::to_string(size.value()) +
                                  " bytes instead of " + std::to_string(expected),
                              ErrorKind::Other)};
        }
        copies.push_back(path);
        offset += expected;
    }
    return CompareCopies(copies, {source}, stop, observer);
}

// The result is only read: each file is reopened for reading, and those new handles are what
// CompareCopies takes, so the ones in the result stay with the caller.
VerifyResult Store::VerifyWritten(const WriteResult& written, const std::atomic<bool>& stop,
                                  VerifyObserver& observer) const {
    // written.written is empty when the transfer kept nothing, and must not be dereferenced then.
    if (!written.written) {
        return {VerifyOutcome::Failed,
                MakeError(platform::Utf8FromPath(folder_), "the transfer kept no files to verify",
                          ErrorKind::Other)};
    }
    const WrittenImage& image = *written.written;
    std::vector<platform::File> copies;
    std::uint64_t offset = 0;
    for (const auto& file : image.files) {
        auto copy = file.ReopenRead(file.Path());
        if (!copy) {
            return {VerifyOutcome::Failed, copy.error()};
        }
        auto size = copy.value().Size();
        if (!size) {
            return {VerifyOutcome::Failed, size.error()};
        }
        // The same slices as in VerifyTransfer, but measured on the reopened file and against the
        // image size the transfer recorded, not one the caller passes.
        const std::uint64_t expected = std::min(partSize_, written.imageSize - offset);
        if (size.value() != expected) {
            return {VerifyOutcome::Failed,
                    MakeError(platform::Utf8FromPath(file.Path()),
                              "verify failed: the file holds " + std::to_string(size.value()) +
                                  " bytes instead of " + std::to_string(expected),
                              ErrorKind::Other)};
        }
        copies.push_back(std::move(copy.value()));
        offset += expected;
    }
    auto source = image.source.ReopenRead(image.source.Path());
    if (!source) {
        return {VerifyOutcome::Failed, source.error()};
    }
    std::vector<platform::File> originals;
    originals.push_back(std::move(source.value()));
    VerifyResult result = CompareCopies(std::move(copies), std::move(originals), stop, observer);
    // Only a mismatch is looked into. A match stands even if the source's stamp has moved since.
    if (result.outcome == VerifyOutcome::Mismatch) {
        // What was stored was the source when it was copied (the writer checked that before the
        // commit); a source written to since then differs from it for that reason alone. Its
        // change time is not asked: it moves on too when another file takes the source's name.
        auto now = image.source.Stamp();
        // A stamp that cannot be read counts as a change too: without it, the difference cannot be
        // put down to the stored files.
        if (!now || now.value().size != image.sourceStamp.size ||
            now.value().modified != image.sourceStamp.modified) {
            return {VerifyOutcome::Failed,
                    MakeError(platform::Utf8FromPath(image.source.Path()),
                              "changed after it was stored, so what was stored could not be "
                              "compared with it",
                              Reason::ChangedSource)};
        }
    }
    return result;
}

// The roles are the reverse of VerifyTransfer: the single target is the copy, and the stored
// files, in the order of the chain, are the original.
VerifyResult Store::VerifyJoin(const ImageInfo& image, const std::filesystem::path& target,
                               const std::atomic<bool>& stop, VerifyObserver& observer) const {
    std::vector<std::filesystem::path> storedFiles;
    for (const auto& name : image.chain) {
        storedFiles.push_back(PathOf(name));
    }
    return CompareCopies({target}, storedFiles, stop, observer);
}

VerifyResult Store::VerifyJoin(JoinResult& joined, const std::filesystem::path& target,
                               const std::atomic<bool>& stop, VerifyObserver& observer) const {
    const std::string targetText = platform::Utf8FromPath(target);
    if (!joined.joined.IsOpen() || joined.storedFiles.empty()) {
        return {VerifyOutcome::Failed,
                MakeError(targetText, "the copy was not kept open to be verified")};
    }
    // Taken from the open file before it is moved away below; both checks of the target compare
    // against this one value.
    auto written = joined.joined.Identity();
    if (!written) {
        return {VerifyOutcome::Failed, written.error()};
    }
    // Identities of one file can differ by spelling on FUSE, never for one spelling it keeps.
    const auto stillThere = [&] { return platform::IdentityOf(target) == written.value(); };
    const auto replaced = [&] {
        return VerifyResult{VerifyOutcome::Failed,
                            MakeError(targetText,
                                      "another program replaced the copy while it was being "
                                      "verified; the file there now was not verified",
                                      ErrorKind::Exists)};
    };
    // Checked before the comparison as well, so that a target already replaced costs no reading of
    // the whole image.
    if (!stillThere()) {
        return replaced();
    }
    // The path has to be read before the file is moved into copies; it serves to recognise an
    // error about the copy afterwards.
    const std::string partialText = platform::Utf8FromPath(joined.joined.Path());
    std::vector<platform::File> copies;
    copies.push_back(std::move(joined.joined));
    VerifyResult result =
        CompareCopies(std::move(copies), std::move(joined.storedFiles), stop, observer);
    if (result.error && result.error->path == partialText) {
        result.error->path = targetText;  // the copy has the target's name by now
    }
    // Only a match is withdrawn, because it alone would vouch for the file now at the target. A
    // mismatch or a failure is returned as it is.
    if (result.outcome == VerifyOutcome::Match && !stillThere()) {
        return replaced();
    }
    return result;
}

HashResult Store::Hash(const std::string& image, DigestAlgorithm algorithm,
                       const std::atomic<bool>* stop, HashObserver& observer) const {
    return HashImage(folder_, image, algorithm, stop, observer, partSize_);
}

ChecksumCheck Store::CheckChecksums(const ChecksumList& list, DigestAlgorithm algorithm,
                                    const std::atomic<bool>* stop,
                                    ChecksumCheckObserver& observer) const {
    return CheckAgainstList(folder_, list, algorithm, stop, observer, partSize_);
}

// Reduces the name with FileStem just as Delete does, so the files returned here can be handed to
// Delete as asked.
Result<StemFiles> Store::FilesToDelete(std::string_view image) const {
    return ReadStemFiles(folder_, FileStem(image));
}

DeleteResult Store::Delete(std::string_view image, const StemFiles* asked) const {
    return DeleteImageFiles(folder_, FileStem(image), asked);
}

bool Store::SortOrRepairRunning() const {
    return StoreHeldAlone(folder_);
}

// Syncs the store folder itself, for the entries of the files in it; Create syncs the device root
// instead, for the entry of the folder.
Status Store::Sync() const {
    return platform::SyncFolder(folder_);
}

StrandedRecovery Store::RecoverStranded() const {
    return RecoverStrandedFiles(folder_);
}

ReorderResult Store::Reorder(const std::vector<std::string>& names, const std::atomic<bool>* stop,
                             const ReorderHooks& hooks) const {
    return ReorderStore(folder_, names, stop, hooks);
}

std::vector<Finding> Store::Check() const {
    return CheckStore(folder_, partSize_);
}

StoreReading Store::ListWithLeftovers() const {
    return ReadStore(folder_, partSize_);
}

std::vector<Finding> Store::Leftovers() const {
    return FindLeftovers(folder_, partSize_);
}

std::vector<Repair> Store::Fix(const std::atomic<bool>* stop, bool discardInterrupted) const {
    return FixStore(folder_, stop, discardInterrupted);
}

std::filesystem::path Store::PathOf(std::string_view name) const {
    return platform::JoinPath(folder_, name);
}

}  // namespace tessaly::store
