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

enum class WriteOutcome {
    Complete,  // every stored file written, flushed and under its chain name
    Stopped,   // the stop flag was seen; what this run wrote was removed (see notRemoved)
    Failed,    // a file operation failed; what this run wrote was removed (see notRemoved)
    Refused,   // nothing was written: too large, a name collision, files of the name stranded
               // by an interrupted sort, another writer of the name, or the source is one of
               // its own stored files
};

// What a complete transfer wrote, held open so that a verification reads these files and no
// others: a name that another program replaced since is never read in their place.
struct WrittenImage {
    platform::File source;              // at its end; ReopenRead reads it again
    platform::FileStamp sourceStamp;    // the source when the copy began and ended
    std::vector<platform::File> files;  // the stored files in chain order, open for reading
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Failed;
    std::optional<Error> error;            // why it failed or was refused
    std::vector<std::string> storedFiles;  // names of the stored files kept, in chain order
    std::uint64_t imageSize = 0;
    std::string digest;  // with a digest asked for and the copy whole: its lower-case hex
    // With keepForVerify, on a complete transfer.
    std::shared_ptr<WrittenImage> written;
    bool wroteFiles = false;  // this run created files on the device (removed unless complete)
    // What the run found of an interrupted one of its source and went on from (see Continued).
    std::uint64_t continuedFrom = 0;
    int continuedFiles = 0;
    // The run failed writing to the device: what it flushed stays, with the record that lets the
    // next transfer of the same source continue from it (keptBytes of the image).
    bool keptForResume = false;
    std::uint64_t keptBytes = 0;
    // Files of this run that a stop or failure could not remove, each with the reason.
    std::vector<Error> notRemoved;
    // The run failed or was killed while its files were being put in place, after the earlier
    // image had lost a file: the steps are written down in the store, and the next transfer of
    // the name or check --fix completes them.
    bool pendingCommit = false;
    // With pendingCommit: the image's files already have their chain names, so the listing shows
    // the new image whole; the device did not confirm the steps after that (a flush, removing the
    // earlier own file from its temporary name).
    bool placed = false;
    // The run failed and began to undo its steps, but could not finish: its journal says so, and
    // the next transfer of the name or check --fix finishes undoing them (the earlier image comes
    // back); nothing completes it.
    bool undoLeft = false;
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
