#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"
#include "store/naming.h"

// Joins an image's stored files back into one file.
namespace tessaly::store {

// What the join tells its caller; all calls come from the caller's own thread.
class JoinObserver {
  public:
    virtual ~JoinObserver() = default;
    // The image was measured: fileCount stored files will be read (part counter 0).
    virtual void Measured(int fileCount, std::uint64_t imageTotal) {
        (void)fileCount;
        (void)imageTotal;
    }
    // A stored file is begun: partCounter counts from 1 to fileCount.
    virtual void FileBegun(int partCounter, int fileCount) {
        (void)partCounter;
        (void)fileCount;
    }
    // After every block, and while the last bytes are flushed: the bytes of the target that the
    // device has taken so far; the last call, with every byte, comes once the target is flushed.
    // The window updates its bars and processes pending events here.
    virtual void Block(std::uint64_t targetSize) { (void)targetSize; }
    // Every 20 ms or so while the joined file's final flush lasts, which can take a good part
    // of a second: the window processes pending events here.
    virtual void Waiting() {}
};

struct JoinRequest {
    std::filesystem::path storeFolder;  // the device's _iso folder
    std::string image;                  // the image file's name in the store
    std::filesystem::path target;       // the joined file to write
    std::uint64_t partSize = PartSize;  // only tests use another
    const std::atomic<bool>* stop = nullptr;
    // Keeps the joined file and the stored files open in the result, for a verification that
    // reads exactly those files and no other that took one of their names meanwhile.
    bool keepOpen = false;
};

enum class JoinOutcome {
    Complete,    // the target holds every byte of the image and reached the device
    Stopped,     // the stop flag was seen; the partial target was removed
    Failed,      // a file operation failed or a stored file was shorter than measured
    Refused,     // nothing was written: the target is one of the image's stored files
    Incomplete,  // nothing was written: the store's status rule does not call the image complete
                 // (reason Incomplete), or the store has no image of that name (reason
                 // NoImage); the error says what is missing
};

struct JoinResult {
    JoinOutcome outcome = JoinOutcome::Failed;
    std::optional<Error> error;
    std::uint64_t imageSize = 0;   // the own file's size
    std::uint64_t imageTotal = 0;  // own file + its parts
    int fileCount = 0;             // stored files of the image
    std::uint64_t targetSize = 0;  // bytes in the target at the end
    // A stop or failure that could not remove the partial file: that file and the reason.
    std::optional<Error> partialLeft;
    // With keepOpen and a complete join: the joined file (open for reading, under the target's
    // name when the join ended) and the stored files it was made from, in chain order.
    platform::File joined;
    std::vector<platform::File> storedFiles;
};

// Joins the image's stored files in chain order into the target, provided the store's status
// rule calls the image complete; otherwise nothing is created. The target is written under a
// temporary name beside it that is this run's own (".tessaly-partial-", a hash of the name and a
// random part, created exclusively: it fits wherever the name fits, and two joins at once never
// share one) and takes the target's place only when complete, so a stop or a failure leaves any
// earlier file of that name as it was. A file that had the target's name when the join began is
// replaced; a file that another program put there meanwhile is left as it is, and the join
// fails. Stops within one block of the stop flag.
JoinResult JoinImage(const JoinRequest& request, JoinObserver& observer);

struct ImageInfo;
// What the join says of an image it does not copy, outcome Incomplete: the store has no image of
// the name, or the status rule does not call it complete (what is missing, from its problems).
Error NoImageToJoin(const std::string& image);
Error IncompleteImageNotJoined(const std::string& image, const ImageInfo& info);

}  // namespace tessaly::store
