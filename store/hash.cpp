/*
 * Computes one digest over several files read as a single stream. Both entry points settle the
 * total size first, then hand a ChainReader to Digest, which takes blocks through ReadAhead, feeds
 * them to the digest and reports progress. HashFiles takes its files as given and sums their
 * sizes; HashImage has the chain opened for it and afterwards compares the bytes digested with the
 * size measured at opening.
 */
#include "store/hash.h"

#include "platform/paths.h"
#include "store/internal/chain_reader.h"
#include "store/internal/open_chain.h"
#include "store/measure.h"
#include "store/reason.h"

namespace tessaly::store {
namespace {

// Reads of 1 MiB, as verification reads, one block ahead of the digest.
constexpr std::size_t kReadSize = 8 * BlockSize;

HashResult Digest(ChainReader& reader, DigestAlgorithm algorithm, std::uint64_t total,
                  const std::atomic<bool>* stop, HashObserver& observer) {
    // Starts out as Failed, so the error returns below set only the error.
    HashResult result;
    auto digest = platform::Digest::Begin(algorithm);
    if (!digest) {
        result.error = digest.error();
        return result;
    }
    // Told only once the digest has begun: an algorithm that cannot start leaves the observer
    // uncalled.
    observer.Measured(total);
    ReadAhead ahead(reader, kReadSize);
    for (;;) {
        auto block = ahead.Next();
        if (!block) {
            result.error = block.error();
            return result;
        }
        // Checked before the block is used and before the test for the end, so a stop seen with
        // the last, empty block still gives Stopped, with bytes counted but no hex.
        if (stop != nullptr && stop->load()) {
            result.outcome = HashOutcome::Stopped;
            return result;
        }
        if (block.value().empty()) {
            break;
        }
        digest.value().Update(block.value());
        result.bytes += block.value().size();
        observer.Progress(result.bytes);
    }
    auto hex = digest.value().Finish();
    if (!hex) {
        result.error = hex.error();
        return result;
    }
    result.outcome = HashOutcome::Done;
    result.hex = std::move(hex.value());
    return result;
}

}  // namespace

HashResult HashFiles(const std::vector<std::filesystem::path>& files, DigestAlgorithm algorithm,
                     bool dropCache, const std::atomic<bool>* stop, HashObserver& observer) {
    std::uint64_t total = 0;
    for (const auto& file : files) {
        auto size = FileSizeOf(file);
        if (!size) {
            // One file that cannot be measured ends the run before any file is read.
            return {HashOutcome::Failed, size.error(), {}, 0};
        }
        total += size.value();
    }
    ChainReader reader(files, dropCache);
    return Digest(reader, algorithm, total, stop, observer);
}

HashResult HashImage(const std::filesystem::path& storeFolder, const std::string& image,
                     DigestAlgorithm algorithm, const std::atomic<bool>* stop,
                     HashObserver& observer, std::uint64_t partSize) {
    OpenedChain opened = OpenCompleteChain(storeFolder, image, partSize);
    switch (opened.end) {
        case ChainOpenEnd::Opened:
            break;
        case ChainOpenEnd::Failed:
            return {HashOutcome::Failed, opened.error, {}, 0};
        case ChainOpenEnd::NotInStore:
            // The closing true sets notInStore, which tells this case from the incomplete chain
            // below, whose outcome is the same.
            return {HashOutcome::Incomplete,
                    MakeError(image, "is no image of the store", Reason::NoImage),
                    {},
                    0,
                    true};
        case ChainOpenEnd::Incomplete:
            return {
                HashOutcome::Incomplete,
                MakeError(image, "is not complete, so it has no checksum: " + opened.info.Problem(),
                          Reason::Incomplete),
                {},
                0};
        case ChainOpenEnd::Changed:
            return {HashOutcome::Failed,
                    MakeError(image,
                              "changed while it was being opened (another program or window "
                              "is storing or deleting it); try again",
                              Reason::ChangedSource),
                    {},
                    0};
    }
    // Were there no size, total would be 0 and a stream with any bytes in it would fail the
    // comparison below.
    const std::uint64_t total = opened.info.size.value_or(0);
    ChainReader reader(std::move(opened.files), true);
    HashResult result = Digest(reader, algorithm, total, stop, observer);
    // The files were measured when they were opened: one that ended early or grew since gives
    // another image than the one the status rule called complete.
    if (result.outcome == HashOutcome::Done && result.bytes != total) {
        // With 1000 bytes measured and 900 read, the digest finished but covers other content: its
        // hex is dropped, and bytes reports the 900.
        return {HashOutcome::Failed,
                MakeError(image,
                          "holds " + std::to_string(result.bytes) + " bytes instead of the " +
                              std::to_string(total) +
                              " measured: it changed while it was being read; try again",
                          Reason::ChangedSource),
                {},
                result.bytes};
    }
    return result;
}

}  // namespace tessaly::store
