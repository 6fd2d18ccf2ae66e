/*
 * Compares two chains of files as two streams of bytes. Both entry points add up the originals'
 * sizes, report the total through Measured, build one reader for each side and hand them to the
 * shared Compare loop. The loop ends in a match, a difference, a failed read or a stop, and a
 * difference is turned into a place in one copy file by Differs.
 */
#include "store/verify.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/internal/chain_reader.h"
#include "store/measure.h"
#include "store/naming.h"

namespace tessaly::store {
namespace {

// The offset counts from the start of the joined copies. Locate turns it into one file and a
// position in it, so that the message names a file the user can find.
VerifyResult Differs(const ChainReader& copies, std::uint64_t offset, std::string what) {
    auto [path, inFile] = copies.Locate(offset);
    return {VerifyOutcome::Mismatch,
            MakeError(platform::Utf8FromPath(path),
                      what + " (byte " + std::to_string(inFile) + " of this file)")};
}

VerifyResult Compare(ChainReader& copyReader, ChainReader& originalReader,
                     const std::atomic<bool>& stop, VerifyObserver& observer);

}  // namespace

VerifyResult CompareCopies(const std::vector<std::filesystem::path>& copies,
                           const std::vector<std::filesystem::path>& originals,
                           const std::atomic<bool>& stop, VerifyObserver& observer) {
    std::uint64_t total = 0;
    // The copies are not measured: a copy of another length is found by the comparison itself.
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
    return Compare(copyReader, originalReader, stop, observer);
}

VerifyResult CompareCopies(std::vector<platform::File> copies,
                           std::vector<platform::File> originals, const std::atomic<bool>& stop,
                           VerifyObserver& observer) {
    std::uint64_t total = 0;
    // These handles were used for the copying and may stand anywhere in their files, so both sides
    // are rewound before the first read.
    for (auto* files : {&copies, &originals}) {
        for (platform::File& file : *files) {
            if (auto rewound = file.Rewind(); !rewound) {
                return {VerifyOutcome::Failed, rewound.error()};
            }
        }
    }
    for (const platform::File& original : originals) {
        auto size = original.Size();
        if (!size) {
            return {VerifyOutcome::Failed, size.error()};
        }
        total += size.value();
    }
    observer.Measured(total);
    // The readers take the handles over, so the rewinding and measuring have to be done before
    // this.
    ChainReader copyReader(std::move(copies), true);
    ChainReader originalReader(std::move(originals), false);
    return Compare(copyReader, originalReader, stop, observer);
}

namespace {

VerifyResult Compare(ChainReader& copyReader, ChainReader& originalReader,
                     const std::atomic<bool>& stop, VerifyObserver& observer) {
    // Reads of 1 MiB: a tenth of the system calls of the copying blocks, and a device reading
    // back keeps its pace. The copies are read one block ahead while the originals' block is
    // read and compared, so the device reading back never waits for the comparison.
    constexpr std::size_t kReadSize = 8 * BlockSize;
    ReadAhead ahead(copyReader, kReadSize);
    std::vector<std::byte> originalBlock(kReadSize);
    std::uint64_t position = 0;
    for (;;) {
        auto a = ahead.Next();
        if (!a) {
            return {VerifyOutcome::Failed, a.error()};
        }
        // Checked after the wait for a block and before its comparison: a stop hides a difference
        // in this block, but a failed read of the copies is reported ahead of the stop.
        if (stop.load()) {
            return {VerifyOutcome::Stopped, std::nullopt};
        }
        const std::span<const std::byte> copyBlock = a.value();
        // The length checks below rely on a read filling its block unless the chain ends: only
        // then do unequal sizes mean unequal lengths.
        auto b = originalReader.Read(originalBlock);
        if (!b) {
            return {VerifyOutcome::Failed, b.error()};
        }
        std::size_t common = std::min(copyBlock.size(), b.value());
        // memcmp compares at the machine's full width; only a difference is looked for byte by
        // byte.
        if (common > 0 && std::memcmp(copyBlock.data(), originalBlock.data(), common) != 0) {
            auto [copyAt, originalAt] =
                std::mismatch(copyBlock.begin(), copyBlock.begin() + static_cast<long>(common),
                              originalBlock.begin());
            // The read ahead works on copyReader, so it is settled before Differs asks the same
            // reader for a location.
            ahead.Settle();
            return Differs(copyReader,
                           position + static_cast<std::uint64_t>(copyAt - copyBlock.begin()),
                           "differs from its source");
        }
        if (copyBlock.size() < b.value()) {
            ahead.Settle();
            // A copy that ends early has no byte at the offset where it ends, so the last byte
            // compared is named: with position 0 and 700 bytes in common, offset 699. When this
            // round has none in common, position itself is used.
            return Differs(copyReader, position + common - (common > 0 ? 1 : 0),
                           "is shorter than its source");
        }
        if (copyBlock.size() > b.value()) {
            ahead.Settle();
            // This is the first byte the copy has beyond its source: after 700 equal bytes, offset
            // 700.
            return Differs(copyReader, position + common, "is longer than its source");
        }
        position += common;
        observer.Progress(position);
        // Both blocks have the same size here, so 0 means that both chains ended together. The
        // final total is therefore reported twice, and two empty chains match after a single
        // Progress(0).
        if (common == 0) {
            return {VerifyOutcome::Match, std::nullopt};
        }
    }
}

}  // namespace

}  // namespace tessaly::store
