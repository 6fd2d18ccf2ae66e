#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/checksum_file.h"
#include "store/hash.h"

// A checksum file's lines checked against the images of the store, as `sha256sum -c` checks them
// against files.
namespace tessaly::store {

enum class Verdict {
    Ok,           // the image's digest is the line's
    Failed,       // the image's digest differs from the line's
    NotOnDevice,  // an image name that the store has no image of, or a file of another folder
    OtherFile,    // a name that is no image's (.iso) name: a file the device does not keep
    NoName,       // a line of the checksum alone: it names nothing to check
    Unchecked,    // the image is on the device but could not be read whole (error says why)
};

struct ImageVerdict {
    std::string name;   // the line's name, as the file gives it
    std::string image;  // the stored image it stands for, as the listing names it
    std::size_t line = 0;
    Verdict verdict = Verdict::Unchecked;
    std::optional<Error> error;  // with Unchecked
};

// What a check tells its caller besides each image's reading; calls come from its thread.
class ChecksumCheckObserver : public HashObserver {
  public:
    // An image of the store is about to be read.
    virtual void ImageBegun(const std::string& /*image*/) {}
    // The verdict of one line, as soon as it is known, in the file's order.
    virtual void Judged(const ImageVerdict& /*verdict*/) {}
};

struct ChecksumCheck {
    std::vector<ImageVerdict> verdicts;  // one per line of the list, in its order
    bool stopped = false;                // the stop flag ended the check; verdicts stop there
    std::optional<Error> error;          // the store could not be listed: no verdicts
};

// Lists the store once, then reads every image of it that a line names (see HashImage) and
// compares its digest with the line's. A line names a stored image by its file name alone (see
// ChecksumFileName), in the store's letter case or, where the store ignores case, in any; a name
// that the listing has no image of is not on the device without another look at the folder.
ChecksumCheck CheckAgainstList(const std::filesystem::path& storeFolder, const ChecksumList& list,
                               DigestAlgorithm algorithm, const std::atomic<bool>* stop,
                               ChecksumCheckObserver& observer, std::uint64_t partSize = PartSize);

}  // namespace tessaly::store
