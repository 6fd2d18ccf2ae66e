// The journal of a commit, the cut record an undo keeps, and the names of their run. Both are read
// from the device: any text under their names, or anything else there (a folder, a link, a pipe),
// must give steps (a record) only when they are what the run of that name writes, under the
// letter-case rule of the store, and never block or crash.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "scratch.h"
#include "store/internal/journal.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace {

using namespace tessaly::store;
namespace fuzz = tessaly::fuzz;

bool SameSteps(const CommitSteps& a, const CommitSteps& b) {
    return a.own == b.own && a.ownTemp == b.ownTemp && a.parts == b.parts && a.stale == b.stale &&
           a.earlierOwn == b.earlierOwn && a.aside == b.aside && a.earlierFiles == b.earlierFiles;
}

std::string UpperAZ(std::string name) {
    for (char& c : name) {
        c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return name;
}

// What a journal that its run accepts may name: plain names of the store only, chain names of
// its own name in the case its store allows.
void CheckNamesArePlain(const CommitSteps& steps, bool ignoreCase) {
    FUZZ_CHECK(IsPlainStoreName(steps.own) && IsImageFileName(steps.own));
    FUZZ_CHECK(IsPlainStoreName(steps.ownTemp));
    for (const auto& [temp, name] : steps.parts) {
        FUZZ_CHECK(IsPlainStoreName(temp) && IsPlainStoreName(name));
        FUZZ_CHECK(ChainPosition(steps.own, name, false) > 0);
        FUZZ_CHECK(ParseTransferFileName(temp).has_value());
    }
    for (const auto& name : steps.stale) {
        FUZZ_CHECK(IsPlainStoreName(name) && ChainPosition(steps.own, name, ignoreCase) > 0);
    }
    if (!steps.earlierOwn.empty()) {
        FUZZ_CHECK(IsPlainStoreName(steps.earlierOwn) && IsPlainStoreName(steps.aside));
        FUZZ_CHECK(ChainPosition(steps.own, steps.earlierOwn, ignoreCase) == 0);
        FUZZ_CHECK(ParseTransferFileName(steps.aside).has_value());
    }
    FUZZ_CHECK(steps.earlierFiles >= 0 && steps.earlierFiles <= MaxStoredFiles);
}

// The steps a run of the image writes, as the transfer makes them, stale files and the earlier
// own file found in the store in the case of the input (a store that ignores case finds X.ISO
// under x.iso): the run must accept them where the store's rule allows, and the journal must give
// them back. `exact` tells whether every found name is spelled as its chain name.
CommitSteps StepsOfImage(FuzzedDataProvider& input, const std::string& own, std::uint32_t run,
                         bool& exact) {
    const std::string key = ChainKey(own);
    const auto chain = ChainNames(own);
    exact = true;
    const auto found = [&](const std::string& name) {
        std::string spelled = name;
        switch (input.ConsumeIntegralInRange<int>(0, 2)) {
            case 1:
                spelled = UpperAZ(name);
                break;
            case 2:
                spelled = LowerAZ(name);
                break;
            default:
                break;
        }
        exact = exact && spelled == name;
        return spelled;
    };
    CommitSteps steps;
    steps.own = own;
    steps.ownTemp = TempFileName(key, run, 1, own);
    const int parts = input.ConsumeIntegralInRange<int>(0, MaxStoredFiles - 1);
    for (int position = parts + 1; position >= 2; --position) {  // the last part first
        const std::string& name = chain[static_cast<std::size_t>(position - 1)];
        steps.parts.emplace_back(TempFileName(key, run, position, name), name);
    }
    for (int position = parts + 2; position <= MaxStoredFiles; ++position) {
        if (input.ConsumeBool()) {
            steps.stale.push_back(found(chain[static_cast<std::size_t>(position - 1)]));
        }
    }
    if (input.ConsumeBool()) {
        steps.earlierOwn = found(own);
        steps.aside = TempFileName(key, run, AsidePosition, steps.earlierOwn);
        steps.earlierFiles = input.ConsumeIntegralInRange<int>(0, MaxStoredFiles);
    }
    return steps;
}

// Where the file goes: under the name of a journal, an undo journal or a cut record, as a file
// (kind 0 or 1), a file above any journal's size (2) or something else (3 to 7).
struct Placement {
    int position = JournalPosition;
    int kind = 0;
};

// Writes the text under the file's name of the run, or puts something else there.
std::filesystem::path Place(Placement placement, const std::filesystem::path& folder,
                            const std::string& key, std::uint32_t run, const std::string& text) {
    const std::string name = TempFileName(key, run, placement.position, "");
    const int kind = placement.kind;
    if (kind <= 2) {
        fuzz::MakeEntry(folder, name, fuzz::EntryKind::File, text, {});
        if (kind == 2) {  // above any journal's size, its text at the start
            FUZZ_CHECK(::truncate((folder / name).c_str(), LongestJournal + 1) == 0);
        }
    } else {
        fuzz::MakeEntry(folder, "target", fuzz::EntryKind::File, text, {});
        const fuzz::EntryKind others[] = {fuzz::EntryKind::Folder, fuzz::EntryKind::FileLink,
                                          fuzz::EntryKind::DanglingLink, fuzz::EntryKind::Fifo,
                                          fuzz::EntryKind::Socket};
        // When it cannot be made, nothing is there: the reader must say it cannot open it.
        fuzz::MakeEntry(folder, name, others[kind - 3], "", folder / "target");
    }
    return folder / name;
}

// What lies under the path: nothing (false), or whether it is a regular file of at most `limit`
// bytes (then `small` is true).
bool Lies(const std::filesystem::path& path, std::size_t limit, bool& small) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return false;
    }
    small = S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit;
    return true;
}

void CheckRead(Placement placement, const std::string& text, std::uint32_t run,
               const std::string& key, bool ignoreCase) {
    const auto& folder = fuzz::FreshScratch();
    const auto path = Place(placement, folder, key, run, text);
    const std::string before = fuzz::Snapshot(folder);
    const auto read = ReadJournal(path, ignoreCase);
    FUZZ_CHECK(fuzz::Snapshot(folder) == before);  // reading changes nothing
    bool small = false;
    if (!Lies(path, LongestJournal, small)) {
        FUZZ_CHECK(!read);  // nothing there to read
        return;
    }
    if (!small) {  // no regular file, or too large
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
        return;
    }
    // A regular file: what ReadJournal says is what its text parses to, for this run, when the
    // text is exactly the one written for its steps.
    const auto parsed = ParseJournal(text);
    if (!parsed) {
        FUZZ_CHECK(read && !read.value());
    } else if (!StepsOfRun(*parsed, key, run, ignoreCase) || JournalText(*parsed) != text) {
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
    } else {
        FUZZ_CHECK(read && read.value() && SameSteps(*read.value(), *parsed));
        CheckNamesArePlain(*read.value(), ignoreCase);
    }
}

// A cut record under the name of the run's record, or something else there: a record is read
// only as one of an image of the key, the lost file one of its chain; what is written reads back.
void CheckCutRecord(Placement placement, const std::string& text, std::uint32_t run,
                    const std::string& key) {
    const auto& folder = fuzz::FreshScratch();
    placement.position = CutPosition;
    const auto path = Place(placement, folder, key, run, text);
    FUZZ_CHECK(path.filename() == CutRecordName(key, run));
    const std::string before = fuzz::Snapshot(folder);
    const auto read = ReadCutRecord(path);
    FUZZ_CHECK(fuzz::Snapshot(folder) == before);
    bool small = false;
    if (!Lies(path, LongestJournal, small)) {
        FUZZ_CHECK(!read);
        return;
    }
    if (!read) {
        FUZZ_CHECK(read.error().kind == Reason::Malformed);
        return;
    }
    const CutRecord& record = read.value();
    FUZZ_CHECK(small && text.size() <= 4096);
    FUZZ_CHECK(IsPlainStoreName(record.image) && IsImageFileName(record.image));
    FUZZ_CHECK(ChainKey(record.image) == key);
    FUZZ_CHECK(IsPlainStoreName(record.lost) && ChainPosition(record.image, record.lost, true) > 0);
    // Written again over it, it reads back the same.
    FUZZ_CHECK(WriteCutRecord(path, record));
    const auto again = ReadCutRecord(path);
    FUZZ_CHECK(again && again.value().image == record.image && again.value().lost == record.lost);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto run =
        input.ConsumeIntegral<std::uint32_t>() & 0xFFFFF;  // a run's name holds 20 bits
    const bool ignoreCase = input.ConsumeBool();
    Placement placement;
    placement.position = input.ConsumeBool() ? JournalPosition : UndoPosition;
    placement.kind = input.ConsumeIntegralInRange<int>(0, 7);
    const int mode = input.ConsumeIntegralInRange<int>(0, 3);
    std::string text;
    std::string key;
    if (mode == 0) {
        // A journal of a real run's steps, for an image name from the input.
        std::string own = input.ConsumeRandomLengthString(260);
        if (!IsPlainStoreName(own) || !IsImageFileName(own)) {
            return 0;
        }
        key = ChainKey(own);
        bool exact = true;
        const CommitSteps steps = StepsOfImage(input, own, run, exact);
        // Where the store ignores case it finds every spelling; a store that keeps case finds
        // only the chain's own spelling, and refuses a journal naming another.
        FUZZ_CHECK(StepsOfRun(steps, key, run, true));
        FUZZ_CHECK(StepsOfRun(steps, key, run, false) == exact);
        text = JournalText(steps);
        const auto parsed = ParseJournal(text);
        FUZZ_CHECK(parsed && SameSteps(*parsed, steps));
        // A journal cut anywhere before its last line is no journal.
        const auto cut = input.ConsumeIntegralInRange<std::size_t>(0, text.size() - 2);
        FUZZ_CHECK(!ParseJournal(std::string_view(text).substr(0, cut)));
    } else if (mode <= 2) {
        // Any text; the run's key is that of the own name it gives, or from the input.
        const bool ownKey = mode == 1;
        text = input.ConsumeRemainingBytesAsString();
        const auto parsed = ParseJournal(text);
        key = parsed && ownKey ? ChainKey(parsed->own) : "abcdef";
        if (parsed) {
            FUZZ_CHECK(!parsed->own.empty());
            // What parses writes back to a journal that parses to the same steps.
            const auto again = ParseJournal(JournalText(*parsed));
            FUZZ_CHECK(again && SameSteps(*again, *parsed));
            const bool keeping = StepsOfRun(*parsed, key, run, false);
            const bool ignoring = StepsOfRun(*parsed, key, run, true);
            // The case-keeping rule is the stricter one.
            FUZZ_CHECK(!keeping || ignoring);
            if (ignoring) {
                CheckNamesArePlain(*parsed, !keeping);
            }
        }
    } else {
        // A cut record; the key is that of an image name from the input.
        key = ChainKey(input.ConsumeRandomLengthString(260));
        text = input.ConsumeRemainingBytesAsString();
        CheckCutRecord(placement, text, run, key);
        return 0;
    }
    CheckRead(placement, text, run, key, ignoreCase);
    return 0;
}
