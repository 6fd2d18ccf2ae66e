/*
 * Writes, extends and reads back the text record from which an interrupted transfer can go on.
 * ResumeLog creates the file from ResumeRecordText, then appends one flushed line per range and,
 * at the end, a commit line. Reading takes the key from the file's name, and ParseRecord accepts
 * only text that ResumeRecordText would write again byte for byte, so the writer and the parser
 * have to change together. PrefixOf sums up an accepted record, and IdentityOfSource gives the
 * values by which a source is recognised.
 */
#include "store/internal/resume_record.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>

#include "platform/digest.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "store/internal/name_word.h"
#include "store/internal/own_file.h"
#include "store/naming.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// ParseRecord compares the whole first line with this, so changing it makes the records already on
// a device unreadable.
constexpr std::string_view Header = "tessaly-resume 1";

// Splits at every single space and keeps empty words: "parts  5" gives "parts", "" and "5". Extra
// spaces thus change the word count, on which the callers refuse the line.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at <= line.size()) {
        const std::size_t space = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

template <class Number>
std::optional<Number> NumberOf(std::string_view word) {
    Number value{};
    const char* end = word.data() + word.size();
    // The text is compared with the one written again, so "007" or "+7" do not pass anyway.
    const auto [ptr, ec] = std::from_chars(word.data(), end, value);
    // from_chars stops at the first character that does not belong to the number, so a ptr short
    // of the end means trailing text. A value too large for Number sets ec.
    if (word.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

bool IsDigest(std::string_view word) {
    // The comparison with the rewritten text cannot catch a bad digest, since the word is copied
    // into it unchanged. Its form, upper-case digits included, has to be refused here.
    return word.size() == 64 && std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Used both for appending a line and for writing the whole record, so an appended record matches
// the text that ParseRecord builds for its comparison.
std::string RangeLine(const KeptRange& range) {
    return "range " + std::to_string(range.position) + " " + std::to_string(range.offset) + " " +
           std::to_string(range.length) + " " + range.digest + "\n";
}

// The bytes of the stored file at `position` of an image of `size` bytes in files of `partSize`.
Result<std::string> DigestOfNext(platform::File& source, std::uint64_t length) {
    auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
    if (!digest) {
        return digest.error();
    }
    // The buffer holds IdentityEnds bytes whatever is asked for, so length must not be above that;
    // IdentityOfSource caps it.
    std::vector<std::byte> buffer(static_cast<std::size_t>(IdentityEnds));
    auto got = source.Read(std::span<std::byte>(buffer.data(), static_cast<std::size_t>(length)));
    if (!got) {
        return got.error();
    }
    digest.value().Update(std::span<const std::byte>(buffer.data(), got.value()));
    return digest.value().Finish();
}

// Whether the ranges are those a run writes for the image: the files in chain order, each from
// its start and without a gap, a file begun only once the one before it is whole.
bool RangesOfImage(const ResumeRecord& record) {
    const std::uint64_t size = record.source.size;
    const int count = PartCount(size, record.partSize);
    int position = 1;
    std::uint64_t end = 0;  // of the file at `position`
    for (const KeptRange& range : record.ranges) {
        // If the first file is 10 bytes long, ranges of 6 bytes at offset 0 and 4 bytes at offset
        // 6 bring end to 10, and a range of position 2 may follow. After the 6 bytes alone,
        // position 2 is refused because end is still 6.
        if (range.position != position) {
            if (range.position != position + 1 ||
                end != StoredFileLength(size, record.partSize, position)) {
                return false;
            }
            position = range.position;
            end = 0;
        }
        // The position is checked before its file's length is asked for. The subtraction cannot
        // wrap, because every length added to end so far was no more than what the file had left.
        if (position > count || range.offset != end || range.length == 0 ||
            range.length > CheckpointLength ||
            range.length > StoredFileLength(size, record.partSize, position) - end ||
            !IsDigest(range.digest)) {
            return false;
        }
        end += range.length;
    }
    return true;
}

std::optional<ResumeRecord> ParseRecord(std::string_view text, std::string_view key) {
    // Only whole lines: a kill while a line was appended leaves its start.
    text = text.substr(0, text.rfind('\n') == std::string_view::npos ? 0 : text.rfind('\n') + 1);
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() < 4 || lines[0] != Header) {
        return std::nullopt;
    }
    ResumeRecord record;
    const auto image = Words(lines[1]);
    const auto parts = Words(lines[2]);
    const auto source = Words(lines[3]);
    if (image.size() != 2 || image[0] != "image" || parts.size() != 2 || parts[0] != "parts" ||
        source.size() != 5 || source[0] != "source") {
        return std::nullopt;
    }
    auto name = NameOfWord(image[1]);
    auto partSize = NumberOf<std::uint64_t>(parts[1]);
    auto size = NumberOf<std::uint64_t>(source[1]);
    auto modified = NumberOf<std::int64_t>(source[2]);
    if (!name || !partSize || !size || !modified || !IsDigest(source[3]) || !IsDigest(source[4])) {
        return std::nullopt;
    }
    record.image = std::move(*name);
    record.partSize = *partSize;
    record.source = {*size, *modified, std::string(source[3]), std::string(source[4])};
    // The key comes from the file's name, so a record renamed to another key is refused. A part
    // size of 0 needs its own test, since 0 is also a multiple of BlockSize; these checks come
    // before RangesOfImage divides the image into parts.
    if (ImageNameFaultOf(record.image) != ImageNameFault::None || ChainKey(record.image) != key ||
        record.partSize == 0 || record.partSize % BlockSize != 0 ||
        record.source.size > MaxImageSize(record.partSize)) {
        return std::nullopt;
    }
    // The commit line counts only as the last line. Anywhere else it reaches the loop below, where
    // it has one word instead of five and the record is refused.
    if (lines.size() > 4 && lines.back() == "commit") {
        record.committing = true;
        lines.pop_back();
    }
    for (std::size_t i = 4; i < lines.size(); ++i) {
        const auto words = Words(lines[i]);
        if (words.size() != 5 || words[0] != "range") {
            return std::nullopt;
        }
        auto position = NumberOf<int>(words[1]);
        auto offset = NumberOf<std::uint64_t>(words[2]);
        auto length = NumberOf<std::uint64_t>(words[3]);
        if (!position || !offset || !length) {
            return std::nullopt;
        }
        record.ranges.push_back({*position, *offset, *length, std::string(words[4])});
    }
    // Writing the record again and comparing refuses every other spelling of the same values, such
    // as a number with leading zeros. The text compared is the one already cut to whole lines, so
    // a half-written last line does no harm.
    if (!RangesOfImage(record) || ResumeRecordText(record) != text) {
        return std::nullopt;
    }
    return record;
}

}  // namespace

// ReadResumeRecord takes the key back out of this name and requires the image in the record to
// have the same one.
std::string ResumeRecordName(std::string_view key, std::uint32_t run) {
    return TempFileName(key, run, ResumePosition, "");
}

Result<SourceIdentity> IdentityOfSource(platform::File& source) {
    auto size = source.Size();
    if (!size) {
        return size.error();
    }
    SourceIdentity identity;
    identity.size = size.value();
    auto stamp = source.Stamp();
    if (!stamp) {
        return stamp.error();
    }
    identity.modified = stamp.value().modified;
    // For a source of 3 MiB the head is its first MiB and the tail starts at 2 MiB. For one of 300
    // bytes, end is 300, the seek goes to 0 and both digests cover the same bytes; the cap also
    // keeps size - end from wrapping.
    const std::uint64_t end = std::min(identity.size, IdentityEnds);
    if (auto rewound = source.Rewind(); !rewound) {
        return rewound.error();
    }
    auto head = DigestOfNext(source, end);
    if (!head) {
        return head.error();
    }
    if (auto moved = source.SeekTo(identity.size - end); !moved) {
        return moved.error();
    }
    auto tail = DigestOfNext(source, end);
    if (!tail) {
        return tail.error();
    }
    if (auto rewound = source.Rewind(); !rewound) {
        return rewound.error();
    }
    identity.head = std::move(head.value());
    identity.tail = std::move(tail.value());
    return identity;
}

std::string ResumeRecordText(const ResumeRecord& record) {
    std::string text = std::string(Header) + "\n";
    text += "image " + NameWord(record.image) + "\n";
    text += "parts " + std::to_string(record.partSize) + "\n";
    text += "source " + std::to_string(record.source.size) + " " +
            std::to_string(record.source.modified) + " " + record.source.head + " " +
            record.source.tail + "\n";
    for (const KeptRange& range : record.ranges) {
        text += RangeLine(range);
    }
    return record.committing ? text + "commit\n" : text;
}

// Relies on the ranges being in chain order without gaps, as ParseRecord ensures. With a first
// file of 10 bytes, ranges of 6 and 4 bytes make wholeFiles 1; 3 more bytes at position 2 of a
// longer file bring bytes to 13 and leave wholeFiles at 1.
KeptPrefix PrefixOf(const ResumeRecord& record) {
    KeptPrefix kept;
    std::uint64_t inFile = 0;
    int position = 1;
    for (const KeptRange& range : record.ranges) {
        if (range.position != position) {
            position = range.position;
            inFile = 0;
        }
        inFile += range.length;
        kept.bytes += range.length;
        if (inFile == StoredFileLength(record.source.size, record.partSize, position)) {
            kept.wholeFiles = position;
        }
    }
    return kept;
}

Result<ResumeRecord> ReadResumeRecord(const fs::path& path) {
    const auto malformed = [&](std::string why) {
        return MalformedOwnFile(path, "record", std::move(why));
    };
    // The name is checked before the file is opened, so a file that is not named as a resume
    // record is never read.
    const auto file = ParseTransferFileName(platform::Utf8FromPath(path.filename()));
    if (!file || file->kind != TransferFileKind::Resume) {
        return malformed("its name is no record's");
    }
    auto text = ReadOwnFile(path, LongestResumeRecord, malformed);
    if (!text) {
        return text.error();
    }
    auto record = ParseRecord(text.value(), file->key);
    if (!record) {
        return malformed("it is not a record of a transfer of an image of its name");
    }
    return std::move(*record);
}

Result<ResumeLog> ResumeLog::Begin(const fs::path& path, const ResumeRecord& record) {
    auto made = platform::File::CreateNew(path);
    if (!made) {
        return made.error();
    }
    ResumeLog log(std::move(made.value()));
    const std::string text = ResumeRecordText(record);
    if (auto written = log.file_.WriteAll(std::as_bytes(std::span(text))); !written) {
        return written.error();
    }
    if (auto synced = log.file_.Sync(); !synced) {
        return synced.error();
    }
    if (auto folder = platform::SyncFolder(path.parent_path()); !folder) {
        return folder.error();
    }
    return log;
}

// The old file has to be gone before Begin runs, because Begin creates its file as a new one.
Result<ResumeLog> ResumeLog::Continue(const fs::path& path, const ResumeRecord& record) {
    // Written anew rather than cut back in place: some volumes' drivers refuse to set a file's
    // size, or to write into a file they did not just create.
    if (auto removed = platform::RemoveName(path); !removed) {
        return removed.error();
    }
    return Begin(path, record);
}

// Must be the last line written: a range added after it would make ParseRecord refuse the whole
// record.
Status ResumeLog::MarkCommitting() {
    constexpr std::string_view line = "commit\n";
    if (auto written = file_.WriteAll(std::as_bytes(std::span(line))); !written) {
        return written;
    }
    return file_.Sync();
}

// The range's own bytes must be flushed before this call, or the record could vouch for data the
// device lost. Ranges must also be added in chain order and without gaps, since one that
// RangesOfImage does not expect makes the whole record unusable.
Status ResumeLog::Add(const KeptRange& range) {
    const std::string line = RangeLine(range);
    if (auto written = file_.WriteAll(std::as_bytes(std::span(line))); !written) {
        return written;
    }
    return file_.Sync();
}

}  // namespace tessaly::store
