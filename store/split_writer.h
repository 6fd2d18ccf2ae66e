#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/file.h"
#include "platform/result.h"
#include "store/commit_table.h"
#include "store/naming.h"
#include "store/remedy.h"

// Writes one source file into the store folder as the image's chain of stored files.
namespace tessaly::store {

// What the writer tells its caller; each call does nothing unless overridden. Calls come from the
// writer's own thread.
class WriteObserver {
  public:
    virtual ~WriteObserver() = default;
    // The source was measured: imageSize bytes go into fileCount stored files.
    virtual void Measured(std::uint64_t /*imageSize*/, int /*fileCount*/) {}
    // The run continues an interrupted one of the same source: the first keptBytes of the image,
    // wholeFiles stored files and partialBytes of the next, are on the device already and
    // checked against the source. Progress goes on from there.
    virtual void Continued(std::uint64_t /*keptBytes*/, int /*wholeFiles*/,
                           std::uint64_t /*partialBytes*/) {}
    // A stored file was begun; partCounter counts them from 1.
    virtual void FileBegun(int /*partCounter*/) {}
    // After every block, and while a stored file's last bytes are flushed: the bytes of the image
    // that the device has taken so far. The call that counts a stored file's last byte comes
    // once that file is flushed.
    virtual void Progress(std::uint64_t /*imageBytes*/) {}
    // The last call on every path, success, stop and failure alike.
    virtual void Done() {}
};

// What a transfer does with what an interrupted transfer of the same name left on the device.
enum class Resume {
    Continue,  // go on from it when it was of this very source; refuse when not (Reason::Resume)
    Restart,   // remove it and start from the first byte
};

struct WriteRequest {
    std::filesystem::path source;
    std::filesystem::path storeFolder;  // the device's _iso folder
    std::uint64_t partSize = PartSize;  // only tests use another (a whole number of blocks)
    const std::atomic<bool>* stop = nullptr;
    // When set: takes every byte of the source as the copy reads it, in order (on a thread of
    // its own, while the copy goes on), so a complete transfer gives the source's digest without
    // reading it a second time. Once the copy is whole, the writer finishes it before the commit
    // and gives its hex as the result's digest (Finish is not to be called again); on any other
    // end, every byte read has reached it when WriteImage returns.
    platform::Digest* digest = nullptr;
    // With a digest: the lower-case hex that the source was checked to have before the copy. A
    // copy whose digest differs is not committed, and an earlier image of the name stays.
    std::string expectedDigest = {};
    // Keeps what a verification reads: the source and each stored file, open, in the result.
    bool keepForVerify = false;
    Resume resume = Resume::Continue;
    // Only tests set it: called before each step that puts the image in place or undoes it.
    CommitHook commitHook = {};
    // The most bytes of a stored file flushed between two ranges of the record (see
    // WriteImage); only tests use another (a whole number of blocks).
    std::uint64_t checkpointLength = CheckpointLength;
};

// How a run ended, as the front ends word it and tell it by their exit codes: RunEnd (see
// commit_table.h) with the ends of each kind taken together.
enum class WriteOutcome {
    Complete,  // RunEnd::Stored
    Stopped,   // the stop flag was seen: RunEnd::StoppedBeforeWriting, StoppedUndone
    Failed,    // a file operation failed: RunEnd::FailedBeforeWriting, FailedUndone,
               // FailedKeptForResume, and the commits left to recovery (FailedLeftToPlace,
               // FailedLeftToConfirm, FailedLeftToUndo)
    Refused,   // RunEnd::Refused
};

WriteOutcome OutcomeOf(RunEnd end);

// What a complete transfer wrote, held open so that a verification reads these files and no
// others: a name that another program replaced since is never read in their place.
struct WrittenImage {
    platform::File source;              // at its end; ReopenRead reads it again
    platform::FileStamp sourceStamp;    // the source when the copy began and ended
    std::vector<platform::File> files;  // the stored files in chain order, open for reading
};

struct WriteResult {
    RunEnd end = RunEnd::FailedBeforeWriting;  // where the run ended, and what it left
    std::optional<Error> error;                // why it failed or was refused
    std::vector<std::string> storedFiles;      // names of the stored files kept, in chain order
    std::uint64_t imageSize = 0;
    std::string digest;  // with a digest asked for and the copy whole: its lower-case hex
    // With keepForVerify, on a complete transfer.
    std::shared_ptr<WrittenImage> written;
    // What the run found of an interrupted one of its source and went on from (see Continued).
    std::uint64_t continuedFrom = 0;
    int continuedFiles = 0;
    // With RunEnd::FailedKeptForResume: the bytes of the image that stay on the device.
    std::uint64_t keptBytes = 0;
    // Files of this run that a stop or failure could not remove, each with the reason.
    std::vector<Error> notRemoved;

    WriteOutcome Outcome() const { return OutcomeOf(end); }
};

// What a run that did not complete left on the device, in words for the message that reports
// it (nothing written, everything removed, or the files that stayed and why), and what mends
// what it left.
struct LeftBehind {
    std::string text;
    Remedy remedy = Remedy::None;
};
LeftBehind LeftOnDevice(const WriteResult& result);

// The detail text of a refusal for an image larger than MaxImageSize.
std::string TooLargeDetail(std::uint64_t partSize = PartSize);

// Copies the source into the store folder as PartCount stored files named by PartName, in blocks
// of BlockSize bytes, testing the stop flag before every stored file and every block.
//
// Nothing interrupted ever looks complete: the stored files are written under temporary names
// (see transfer_names.h) and flushed, and only then renamed to their chain names, the parts before
// the own name, so the image appears whole or not at all. An earlier image of the name stays as
// it was until the new one is written. One writer per name: a second one at the same time is
// refused. Temporary files of a killed run of the name are removed before writing.
WriteResult WriteImage(const WriteRequest& request, WriteObserver& observer);

}  // namespace tessaly::store
