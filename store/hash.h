#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/result.h"
#include "store/naming.h"

// Digests of stored images and of files, read as --verify reads: from the device, not from the
// page cache.
namespace tessaly::store {

using platform::DigestAlgorithm;

// What a digest tells its caller; each call does nothing unless overridden. Calls come from the
// caller's thread.
class HashObserver {
  public:
    virtual ~HashObserver() = default;
    // The files were measured: total bytes will be read.
    virtual void Measured(std::uint64_t /*total*/) {}
    // After every block: bytes read so far.
    virtual void Progress(std::uint64_t /*done*/) {}
};

enum class HashOutcome {
    Done,        // hex holds the digest of every byte
    Stopped,     // the stop flag was seen
    Failed,      // a file could not be read, changed while it was read, or the library failed
    Incomplete,  // nothing was read: the status rule does not call the image complete, or the
                 // store has no image of the name (the error's reason says which: Incomplete
                 // or NoImage)
};

struct HashResult {
    HashOutcome outcome = HashOutcome::Failed;
    std::optional<Error> error;
    std::string hex;          // with Done: the digest in lower-case hex
    std::uint64_t bytes = 0;  // bytes digested
    bool notInStore = false;  // with Incomplete: the listing has no image of the name
};

// The digest of the files read one after the other as one stream. With dropCache each file's
// cached data is dropped first, so its bytes come from the device. Stops within one block of the
// stop flag.
HashResult HashFiles(const std::vector<std::filesystem::path>& files, DigestAlgorithm algorithm,
                     bool dropCache, const std::atomic<bool>* stop, HashObserver& observer);

// The digest of a stored image: its chain in chain order, read from the device, provided the
// store's status rule calls the image complete; the files are opened as the copy-back opens them
// (see OpenCompleteChain), and one that ends before its measured size is a failure.
HashResult HashImage(const std::filesystem::path& storeFolder, const std::string& image,
                     DigestAlgorithm algorithm, const std::atomic<bool>* stop,
                     HashObserver& observer, std::uint64_t partSize = PartSize);

}  // namespace tessaly::store
