// The record a transfer keeps of the ranges it flushed, read back from the device. Any text under
// its name, or anything else there (a link, a pipe, a folder, a file above any record's size),
// gives a record only when it is the very text this program writes for a run of an image of the
// name's key: a plain image name of the key, the source's size within a chain of its parts, and
// ranges of its stored files in chain order, each within its file and at most CheckpointLength
// long. A record written for such a run reads back the same, a line cut short is left out, and
// reading changes nothing.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "scratch.h"
#include "store/internal/resume_record.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace {

using namespace tessaly::store;
namespace fs = std::filesystem;
namespace fuzz = tessaly::fuzz;

// What a record that reads may hold, checked from the plain definitions.
void CheckRecordIsOfItsRun(const ResumeRecord& record, const std::string& key) {
    FUZZ_CHECK(IsPlainStoreName(record.image) && IsImageFileName(record.image));
    FUZZ_CHECK(!FileStem(record.image).empty());
    FUZZ_CHECK(ChainKey(record.image) == key);
    FUZZ_CHECK(record.partSize > 0 && record.partSize % BlockSize == 0);
    FUZZ_CHECK(record.source.size <= MaxImageSize(record.partSize));
    const int count = PartCount(record.source.size, record.partSize);
    std::uint64_t bytes = 0;
    int position = 1;
    std::uint64_t inFile = 0;
    for (const KeptRange& range : record.ranges) {
        FUZZ_CHECK(range.position >= 1 && range.position <= count);
        FUZZ_CHECK(range.position == position || range.position == position + 1);
        if (range.position != position) {
            inFile = 0;
            position = range.position;
        }
        FUZZ_CHECK(range.offset == inFile);
        FUZZ_CHECK(range.length > 0 && range.length <= CheckpointLength);
        FUZZ_CHECK(range.offset + range.length <= record.partSize);
        FUZZ_CHECK(range.digest.size() == 64);
        inFile += range.length;
        bytes += range.length;
    }
    const KeptPrefix kept = PrefixOf(record);
    FUZZ_CHECK(kept.bytes == bytes && kept.bytes <= record.source.size);
    FUZZ_CHECK(kept.wholeFiles >= 0 && kept.wholeFiles <= count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto run = input.ConsumeIntegral<std::uint32_t>() & 0xFFFFF;
    const int kind = input.ConsumeIntegralInRange<int>(0, 6);
    const std::string image = input.ConsumeRandomLengthString(260);
    const bool written = input.ConsumeBool();
    const std::string key = ChainKey(IsPlainStoreName(image) ? image : std::string("x.iso"));
    const fs::path& folder = fuzz::FreshScratch();
    const std::string name = ResumeRecordName(key, run);

    std::string text;
    if (written && ImageNameFaultOf(image) == ImageNameFault::None) {
        // A record as a run writes it, then cut anywhere.
        ResumeRecord record;
        record.image = image;
        record.partSize = BlockSize * (1 + input.ConsumeIntegralInRange<std::uint64_t>(0, 7));
        record.source.size =
            input.ConsumeIntegralInRange<std::uint64_t>(0, MaxImageSize(record.partSize));
        record.source.modified = input.ConsumeIntegral<std::int64_t>();
        record.source.head = std::string(64, 'a');
        record.source.tail = std::string(64, 'b');
        const int count = PartCount(record.source.size, record.partSize);
        for (int position = 1; position <= count && input.ConsumeBool(); ++position) {
            const std::uint64_t start = static_cast<std::uint64_t>(position - 1) * record.partSize;
            const std::uint64_t length = std::min(record.partSize, record.source.size - start);
            if (length == 0) {
                break;
            }
            record.ranges.push_back({position, 0, length, std::string(64, 'c')});
        }
        record.committing = input.ConsumeBool();
        text = ResumeRecordText(record);
        const auto cut = input.ConsumeIntegralInRange<std::size_t>(0, text.size());
        if (cut == text.size()) {
            fuzz::MakeEntry(folder, name, fuzz::EntryKind::File, text, {});
            auto read = ReadResumeRecord(folder / name);
            FUZZ_CHECK(read.ok());
            FUZZ_CHECK(ResumeRecordText(read.value()) == text);
            CheckRecordIsOfItsRun(read.value(), key);
            return 0;
        }
        text.resize(cut);
    } else {
        text = input.ConsumeRemainingBytesAsString();
    }
    const auto entryKind = static_cast<fuzz::EntryKind>(kind);
    if (!fuzz::MakeEntry(folder, name, entryKind, text, folder / "elsewhere")) {
        return 0;
    }
    const std::string before = fuzz::Snapshot(folder);
    auto read = ReadResumeRecord(folder / name);
    FUZZ_CHECK(fuzz::Snapshot(folder) == before);
    if (!read.ok()) {
        FUZZ_CHECK(read.error().kind == Reason::Malformed || entryKind != fuzz::EntryKind::File);
        return 0;
    }
    FUZZ_CHECK(entryKind == fuzz::EntryKind::File || entryKind == fuzz::EntryKind::FileLink);
    CheckRecordIsOfItsRun(read.value(), key);
    // What it reads is the text of its whole lines.
    const std::string again = ResumeRecordText(read.value());
    FUZZ_CHECK(text.starts_with(again));
    FUZZ_CHECK(text.find('\n', again.size()) == std::string::npos);
    return 0;
}
