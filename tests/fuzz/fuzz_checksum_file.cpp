// Checksum files as publishers ship them: GNU lines ("<hex>  name", "<hex> *name", escaped names
// behind a leading backslash), BSD lines ("TAG (name) = <hex>"), and anything else. The reader
// must take exactly the entries those lines give, and what it writes it must read back.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/digest.h"
#include "scratch.h"
#include "store/checksum_file.h"
#include "store/published_check.h"

namespace {

using namespace tessaly::store;
using tessaly::platform::DigestAlgorithm;
namespace fuzz = tessaly::fuzz;

// SHA-256 of "data", the bytes of the source beside the checksum files.
constexpr std::string_view kDataSha256 =
    "3a6eb0790f39ac87c94f3856b2dd2c5d110e6811602261a9a923d3bb23adc8b7";

bool IsLowerHex(const std::string& hex) {
    return hex.find_first_not_of("0123456789abcdef") == std::string::npos;
}

void CheckList(const ChecksumList& list, std::string_view text, DigestAlgorithm algorithm) {
    std::size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
    }
    lines += !text.empty() && text.back() != '\n';
    std::set<std::string> names;
    std::size_t previous = 0;
    for (const auto& entry : list.entries) {
        FUZZ_CHECK(entry.hex.size() == 2 * tessaly::platform::DigestBytes(algorithm));
        FUZZ_CHECK(IsLowerHex(entry.hex));
        FUZZ_CHECK(entry.line > previous && entry.line <= lines);
        previous = entry.line;
        FUZZ_CHECK(names.insert(entry.name).second);  // one entry per name
        FUZZ_CHECK(entry.name.find('\0') == std::string::npos);
    }
    for (const auto& name : list.conflicting) {
        FUZZ_CHECK(names.count(name) == 0);  // a name given two checksums is in no entry
    }
    for (const auto& problem : list.problems) {
        FUZZ_CHECK(problem.line >= 1 && problem.line <= lines && !problem.text.empty());
    }
    const auto slash = [](std::string_view name) { return ChecksumFileName(name); };
    for (const auto& entry : list.entries) {
        FUZZ_CHECK(slash(entry.name).find('/') == std::string_view::npos);
    }
}

// A line as the tools write it for the name, GNU or BSD, and the list that must come of it.
void CheckWrittenLine(FuzzedDataProvider& input, DigestAlgorithm algorithm) {
    const std::size_t digits = 2 * tessaly::platform::DigestBytes(algorithm);
    std::string hex;
    for (std::size_t i = 0; i < digits; ++i) {
        hex.push_back("0123456789abcdefABCDEF"[input.ConsumeIntegralInRange<int>(0, 21)]);
    }
    const bool bsd = input.ConsumeBool();
    const bool windowsEnd = input.ConsumeBool();
    std::string name = input.ConsumeRandomLengthString(300);
    if (name.empty() || name.find('\0') != std::string::npos) {
        return;
    }
    std::string line;
    if (!bsd) {
        line = ChecksumLine(hex, name);
    } else {
        // sha256sum --tag: the same escapes, the backslash before the tag.
        const std::string gnu = ChecksumLine("", name);
        const bool escaped = gnu.front() == '\\';
        line = (escaped ? "\\" : "") + std::string(tessaly::platform::AlgorithmTag(algorithm)) +
               " (" + gnu.substr(escaped ? 3 : 2) + ") = " + hex;
    }
    line += windowsEnd ? "\r\n" : "\n";
    const ChecksumList list = ParseChecksums(line, algorithm);
    FUZZ_CHECK(list.problems.empty() && list.conflicting.empty());
    FUZZ_CHECK(list.entries.size() == 1);
    FUZZ_CHECK(list.entries[0].name == name);
    std::string lower = hex;
    for (char& c : lower) {
        c = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    FUZZ_CHECK(list.entries[0].hex == lower);
    FUZZ_CHECK(list.entries[0].line == 1);
}

// The file read from a folder: a regular file, or something else under its name, beside a
// source whose published checksum is looked for.
void CheckFiles(std::uint8_t placement, const std::string& text, DigestAlgorithm algorithm) {
    const auto& folder = fuzz::FreshScratch();
    const fuzz::EntryKind kinds[] = {fuzz::EntryKind::File,         fuzz::EntryKind::File,
                                     fuzz::EntryKind::Folder,       fuzz::EntryKind::FileLink,
                                     fuzz::EntryKind::DanglingLink, fuzz::EntryKind::Fifo,
                                     fuzz::EntryKind::Socket};
    const auto kind = kinds[placement % 7];
    const char* names[] = {"image.iso.sha256", "SHA256SUMS"};
    const char* name = names[(placement / 7) % 2];
    fuzz::MakeEntry(folder, "target", fuzz::EntryKind::File, text, {});
    fuzz::MakeEntry(folder, "image.iso", fuzz::EntryKind::File, "data", {});
    fuzz::MakeEntry(folder, name, kind, text, folder / "target");
    const std::string before = fuzz::Snapshot(folder);

    const auto read = ReadChecksumFile(folder / name, algorithm);
    if (kind == fuzz::EntryKind::File || kind == fuzz::EntryKind::FileLink) {
        FUZZ_CHECK(read);
        CheckList(read.value(), text, algorithm);
    } else {
        FUZZ_CHECK(!read);
    }
    const auto published = FindPublishedChecksum(folder / "image.iso");
    if (published && published.value()) {
        FUZZ_CHECK(published.value()->hex.size() == 64 && IsLowerHex(published.value()->hex));
        FUZZ_CHECK(published.value()->line >= 1);
    }
    // The verdict on the source is the lookup's: unreadable, unlisted, or the source's digest
    // against the line found.
    HashObserver quiet;
    const PublishedCheck check = CheckPublishedChecksum(folder / "image.iso", nullptr, quiet);
    if (!published) {
        FUZZ_CHECK(check.verdict == PublishedVerdict::Unreadable && check.error);
    } else if (!published.value()) {
        FUZZ_CHECK(check.verdict == PublishedVerdict::Unlisted && !check.published);
    } else {
        FUZZ_CHECK(check.published && check.published->hex == published.value()->hex);
        FUZZ_CHECK(check.hex == kDataSha256);
        FUZZ_CHECK(check.verdict == (check.published->hex == kDataSha256
                                         ? PublishedVerdict::Matches
                                         : PublishedVerdict::Damaged));
    }
    FUZZ_CHECK(fuzz::Snapshot(folder) == before);  // reading changes nothing
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const DigestAlgorithm algorithms[] = {DigestAlgorithm::Sha256, DigestAlgorithm::Sha1,
                                          DigestAlgorithm::Md5};
    const auto algorithm = algorithms[input.ConsumeIntegralInRange<int>(0, 2)];
    const int mode = input.ConsumeIntegralInRange<int>(0, 3);
    if (mode == 0) {
        CheckWrittenLine(input, algorithm);
        return 0;
    }
    const bool files = mode == 1;
    const auto placement = input.ConsumeIntegral<std::uint8_t>();
    const std::string text = input.ConsumeRemainingBytesAsString();
    CheckList(ParseChecksums(text, algorithm), text, algorithm);
    if (files) {
        CheckFiles(placement, text, algorithm);
    }
    return 0;
}
