#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "platform/result.h"

// The record a transfer keeps of what it has put on the device, so that a run cut short by a
// kill, an unplug or an I/O error can be continued by the next transfer of the same source: the
// image, the source it was read from, and each range of a stored file that was flushed, with the
// SHA-256 of its bytes as the copy read them. The record is appended to, a line per range, each
// line flushed after the range it tells of; a line cut short by a kill is no line. Like every file
// on the device it is read back as outside input: a record that is not the very text this program
// writes, or that names anything but its own run's image, is never acted on.
namespace tessaly::store {

// The bytes at each end of the source whose digests the record keeps with its size and time.
inline constexpr std::uint64_t IdentityEnds = 1024ULL * 1024;
// A record of the longest name and 24 parts of a few ranges each is far below this.
inline constexpr std::size_t LongestResumeRecord = 64 * 1024;

// Which source a run read: a later one continues it only from the same file unchanged.
struct SourceIdentity {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // nanoseconds since the system's epoch
    std::string head;           // SHA-256 of the first IdentityEnds bytes (all, when shorter)
    std::string tail;           // SHA-256 of the last IdentityEnds bytes
    bool operator==(const SourceIdentity&) const = default;
};

// `length` bytes from `offset` of the stored file at `position` (1 for the image's own file),
// flushed, whose SHA-256 is `digest`.
struct KeptRange {
    int position = 1;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string digest;
    bool operator==(const KeptRange&) const = default;
};

struct ResumeRecord {
    std::string image;  // the image's name, as the run stores it
    std::uint64_t partSize = 0;
    SourceIdentity source;
    // In the order they were written: the stored files in chain order, each from its start.
    std::vector<KeptRange> ranges;
    // Every file was written and the run went on to put them in place: nothing is left to go on
    // from, and what the run left is its commit's, or leftovers.
    bool committing = false;
};

// The record's name for a run of the key (see TempFileName).
std::string ResumeRecordName(std::string_view key, std::uint32_t run);

// The identity of an open source, read at its ends; its position is left at its start.
Result<SourceIdentity> IdentityOfSource(platform::File& source);

// The record's text up to and with its ranges.
std::string ResumeRecordText(const ResumeRecord& record);

// What the complete ranges of a record keep: the stored files that are whole, and the bytes of
// the image from its start.
struct KeptPrefix {
    int wholeFiles = 0;
    std::uint64_t bytes = 0;
};
KeptPrefix PrefixOf(const ResumeRecord& record);

// The record in the file; a file that is no regular file, above LongestResumeRecord, not of a
// resume record's name, or whose text is not one this program writes for a run of its key (the
// image a plain image name of the key, its ranges those of that image's chain in order, each
// within its file and at most CheckpointLength long) is an error of kind Malformed. A last line
// without its end was cut short by a kill and is left out.
Result<ResumeRecord> ReadResumeRecord(const std::filesystem::path& path);

// The record being written by a run.
class ResumeLog {
  public:
    ResumeLog() = default;
    // A new record of the run, its text so far written and made durable, folder entry included.
    static Result<ResumeLog> Begin(const std::filesystem::path& path, const ResumeRecord& record);
    // An existing record continued: written anew with the text of `record` (the ranges a later
    // run kept) and made durable before more is added.
    static Result<ResumeLog> Continue(const std::filesystem::path& path,
                                      const ResumeRecord& record);
    // Appends a range that the device has taken, and makes it durable.
    Status Add(const KeptRange& range);
    // Marks the record as that of a run that goes on to put its files in place.
    Status MarkCommitting();
    bool IsOpen() const { return file_.IsOpen(); }
    const std::filesystem::path& Path() const { return file_.Path(); }
    void Close() { file_ = {}; }

  private:
    explicit ResumeLog(platform::File file) : file_(std::move(file)) {}
    platform::File file_;
};

}  // namespace tessaly::store
