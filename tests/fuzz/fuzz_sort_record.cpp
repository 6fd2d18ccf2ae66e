// The record a sort keeps in its temporary folder of the chains it moves. It is read from the
// device: any text under its name, or anything else there (a link, a pipe, a folder, a file above
// any record's size), must give chains only when they are what a sort records, under the
// letter-case rule of the store: each chain a plain image name followed by plain part names of its
// stem, no name twice. Whole records written for such chains read back the same, a record cut
// short reads as unfinished, and reading changes nothing.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "scratch.h"
#include "store/internal/sort_journal.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"

namespace {

using namespace tessaly::store;
namespace fs = std::filesystem;
namespace fuzz = tessaly::fuzz;

bool SameChains(const std::vector<SortedChain>& a, const std::vector<SortedChain>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].files.size() != b[i].files.size()) {
            return false;
        }
        for (std::size_t j = 0; j < a[i].files.size(); ++j) {
            if (a[i].files[j].name != b[i].files[j].name ||
                a[i].files[j].size != b[i].files[j].size) {
                return false;
            }
        }
    }
    return true;
}

bool SameRecord(const SortRecord& a, const SortRecord& b) {
    return a.unfinished == b.unfinished && SameChains(a.chains, b.chains);
}

// What a record that parses may name, checked from the plain definitions: each chain an image
// name and at least one part name, all plain names of the store of the image's stem (but for the
// case of A to Z where the store ignores it), no name twice in the record.
void CheckChainsArePlain(const std::vector<SortedChain>& chains, bool ignoreCase) {
    FUZZ_CHECK(!chains.empty());
    std::set<std::string> seen;
    for (const auto& chain : chains) {
        FUZZ_CHECK(chain.files.size() >= 2);
        const std::string stem = FileStem(chain.Image());
        for (std::size_t i = 0; i < chain.files.size(); ++i) {
            const std::string& name = chain.files[i].name;
            FUZZ_CHECK(IsPlainStoreName(name));
            FUZZ_CHECK(name.find('/') == std::string::npos && name != "." && name != "..");
            FUZZ_CHECK(i == 0 ? IsImageFileName(name) : IsPartFileName(name));
            FUZZ_CHECK(ignoreCase ? LowerAZ(FileStem(name)) == LowerAZ(stem)
                                  : FileStem(name) == stem);
            FUZZ_CHECK(seen.insert(ignoreCase ? LowerAZ(name) : name).second);
        }
    }
}

// What a record of a text is, and what the text of its chains reads back to.
void CheckParse(const std::string& text, bool ignoreCase) {
    const auto record = ParseSortJournal(text, ignoreCase);
    if (!record) {
        return;
    }
    if (record->unfinished) {
        FUZZ_CHECK(record->chains.empty());
        FUZZ_CHECK(!std::string_view(text).ends_with("\nend\n"));
        return;
    }
    CheckChainsArePlain(record->chains, ignoreCase);
    FUZZ_CHECK(ChainsOfSort(record->chains, ignoreCase));
    // A whole record is exactly the text written for its chains, and that reads back the same.
    const std::string again = SortJournalText(record->chains);
    FUZZ_CHECK(again == text);
    const auto reread = ParseSortJournal(again, ignoreCase);
    FUZZ_CHECK(reread && SameRecord(*reread, *record));
}

// Chains of a few stems from the input, their parts in any case and order, sizes from the input:
// what ChainsOfSort accepts of them writes a record that reads back, and every record cut short
// (or cut and filled with zeros, as FAT may leave it) reads as unfinished.
std::string GeneratedRecord(FuzzedDataProvider& input, bool ignoreCase) {
    const char* stems[] = {"movie", "Movie", "a", "\xC3\xA9t\xC3\xA9", "x y%z", ".~sort", ""};
    std::vector<SortedChain> chains(input.ConsumeIntegralInRange<std::size_t>(1, 4));
    for (auto& chain : chains) {
        const int pick = input.ConsumeIntegralInRange<int>(0, 7);
        const std::string stem = pick < 7 ? stems[pick] : input.ConsumeRandomLengthString(40);
        const std::string image = stem + (input.ConsumeBool() ? ".iso" : ".ISO");
        const auto names = ChainNames(image);
        chain.files.push_back({image, input.ConsumeIntegral<std::uint64_t>()});
        const int parts = input.ConsumeIntegralInRange<int>(0, 5);
        for (int i = 0; i < parts; ++i) {
            std::string name =
                names[input.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)];
            if (input.ConsumeBool()) {
                name = LowerAZ(name);
            }
            chain.files.push_back({name, input.ConsumeIntegral<std::uint64_t>()});
        }
    }
    const std::string text = SortJournalText(chains);
    if (!ChainsOfSort(chains, ignoreCase)) {
        return text;
    }
    CheckChainsArePlain(chains, ignoreCase);
    const auto record = ParseSortJournal(text, ignoreCase);
    FUZZ_CHECK(record && !record->unfinished && SameChains(record->chains, chains));
    const auto cut = input.ConsumeIntegralInRange<std::size_t>(0, text.size() - 1);
    const auto shorter = ParseSortJournal(std::string_view(text).substr(0, cut), ignoreCase);
    FUZZ_CHECK(shorter && shorter->unfinished && shorter->chains.empty());
    std::string zeros = text.substr(0, cut) + std::string(text.size() - cut, '\0');
    const auto filled = ParseSortJournal(zeros, ignoreCase);
    FUZZ_CHECK(filled && filled->unfinished && filled->chains.empty());
    return text;
}

// The record's place in the store's temporary folder: a file (kinds 0 to 8), a file above any
// record's size (9), a link to a file outside the folder (10), a dangling link (11), a pipe (12),
// a folder (13), a socket (14) or nothing (15).
void CheckRead(int kind, const std::string& text, bool ignoreCase) {
    const fs::path& scratch = fuzz::FreshScratch();
    FUZZ_CHECK(fuzz::MakeEntry(scratch, ".iso_temp", fuzz::EntryKind::Folder, "", {}));
    const fs::path temp = scratch / ".iso_temp";
    const std::string name(SortJournalName);
    if (kind <= 9) {
        fuzz::MakeEntry(temp, name, fuzz::EntryKind::File, text, {});
        if (kind == 9) {
            FUZZ_CHECK(::truncate((temp / name).c_str(), LongestSortJournal + 1) == 0);
        }
    } else if (kind <= 14) {
        FUZZ_CHECK(fuzz::MakeEntry(scratch, "outside", fuzz::EntryKind::File, text, {}));
        const fuzz::EntryKind others[] = {fuzz::EntryKind::FileLink, fuzz::EntryKind::DanglingLink,
                                          fuzz::EntryKind::Fifo, fuzz::EntryKind::Folder,
                                          fuzz::EntryKind::Socket};
        fuzz::MakeEntry(temp, name, others[kind - 10], "", scratch / "outside");
    }
    // Nothing changes: neither the record nor what a link points to, in the folder or out of
    // it. (The file above the limit is told by its size and time: its 16 MiB are read once.)
    const std::string before = kind == 9 ? "" : fuzz::Snapshot(scratch);
    struct stat large {};
    FUZZ_CHECK(kind != 9 || ::lstat((temp / name).c_str(), &large) == 0);
    const auto read = ReadSortJournal(temp, ignoreCase);
    if (kind == 9) {
        struct stat after {};
        FUZZ_CHECK(::lstat((temp / name).c_str(), &after) == 0 && after.st_size == large.st_size &&
                   after.st_mtim.tv_nsec == large.st_mtim.tv_nsec &&
                   after.st_mtim.tv_sec == large.st_mtim.tv_sec);
    } else {
        FUZZ_CHECK(fuzz::Snapshot(scratch) == before);
    }
    struct stat st {};
    if (::lstat((temp / name).c_str(), &st) != 0) {
        FUZZ_CHECK(read && !read.value());  // no record: a sort of no chain, or none
        return;
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) > LongestSortJournal) {
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
        return;
    }
    const auto parsed = ParseSortJournal(text, ignoreCase);
    if (!parsed) {
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
    } else {
        FUZZ_CHECK(read && read.value() && SameRecord(*read.value(), *parsed));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool ignoreCase = input.ConsumeBool();
    const int kind = input.ConsumeIntegralInRange<int>(0, 15);
    const bool generated = input.ConsumeBool();
    const std::string text =
        generated ? GeneratedRecord(input, ignoreCase) : input.ConsumeRemainingBytesAsString();
    // Under both rules: the other store's reading of the same bytes must hold to them too.
    CheckParse(text, ignoreCase);
    CheckParse(text, !ignoreCase);
    CheckRead(kind, text, ignoreCase);
    return 0;
}
