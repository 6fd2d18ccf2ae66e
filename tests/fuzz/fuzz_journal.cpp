// The journal of a commit and the names of its run. A journal is read from the device: any text
// under a journal's name, or anything else under it (a folder, a link, a pipe), must give steps
// only when they are steps that the run of that name writes, and never block or crash.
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
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace {

using namespace tessaly::store;
namespace fuzz = tessaly::fuzz;

bool SameSteps(const CommitSteps& a, const CommitSteps& b) {
    return a.own == b.own && a.ownTemp == b.ownTemp && a.parts == b.parts && a.stale == b.stale &&
           a.earlierOwn == b.earlierOwn && a.aside == b.aside;
}

// What a journal that its run accepts may name: plain names of the store only.
void CheckNamesArePlain(const CommitSteps& steps) {
    FUZZ_CHECK(IsPlainStoreName(steps.own) && IsImageFileName(steps.own));
    FUZZ_CHECK(IsPlainStoreName(steps.ownTemp));
    for (const auto& [temp, name] : steps.parts) {
        FUZZ_CHECK(IsPlainStoreName(temp) && IsPlainStoreName(name));
        FUZZ_CHECK(ChainPosition(steps.own, name, false) > 0);
        FUZZ_CHECK(ParseTransferFileName(temp).has_value());
    }
    for (const auto& name : steps.stale) {
        FUZZ_CHECK(IsPlainStoreName(name) && ChainPosition(steps.own, name, true) > 0);
    }
    if (!steps.earlierOwn.empty()) {
        FUZZ_CHECK(IsPlainStoreName(steps.earlierOwn) && IsPlainStoreName(steps.aside));
        FUZZ_CHECK(ChainPosition(steps.own, steps.earlierOwn, true) == 0);
    }
}

// The steps a run of the image writes, as the transfer makes them: then the run must accept
// them, and the journal must give them back.
CommitSteps StepsOfImage(FuzzedDataProvider& input, const std::string& own, std::uint32_t run) {
    const std::string key = ChainKey(own);
    const auto chain = ChainNames(own);
    CommitSteps steps;
    steps.own = own;
    steps.ownTemp = TempFileName(key, run, 1, own);
    const int parts = input.ConsumeIntegralInRange<int>(0, MaxStoredFiles - 1);
    for (int position = 2; position <= parts + 1; ++position) {
        const std::string& name = chain[static_cast<std::size_t>(position - 1)];
        steps.parts.emplace_back(TempFileName(key, run, position, name), name);
    }
    for (int position = parts + 2; position <= MaxStoredFiles; ++position) {
        if (input.ConsumeBool()) {
            std::string name = chain[static_cast<std::size_t>(position - 1)];
            if (input.ConsumeBool()) {
                for (char& c : name) {
                    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                }
            }
            steps.stale.push_back(name);
        }
    }
    if (input.ConsumeBool()) {
        steps.earlierOwn = LowerAZ(own);
        steps.aside = TempFileName(key, run, AsidePosition, steps.earlierOwn);
    }
    return steps;
}

// Where the journal goes: under the name of a journal or of an undo journal, as a file (kind 0
// or 1), a file above any journal's size (2) or something else (3 to 7).
struct Placement {
    int position = JournalPosition;
    int kind = 0;
};

// Writes the text under a journal's name of the run, or puts something else there.
std::filesystem::path PlaceJournal(Placement placement, const std::filesystem::path& folder,
                                   const std::string& key, std::uint32_t run,
                                   const std::string& text) {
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
        // When it cannot be made, nothing is there: ReadJournal must say it cannot open it.
        fuzz::MakeEntry(folder, name, others[kind - 3], "", folder / "target");
    }
    return folder / name;
}

void CheckRead(Placement placement, const std::string& text, std::uint32_t run,
               const std::string& key) {
    const auto& folder = fuzz::FreshScratch();
    const auto path = PlaceJournal(placement, folder, key, run, text);
    const auto read = ReadJournal(path);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        FUZZ_CHECK(!read);  // nothing there to read
        return;
    }
    if (!S_ISREG(st.st_mode)) {
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
        return;
    }
    if (static_cast<std::size_t>(st.st_size) > LongestJournal) {
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
        return;
    }
    // A regular file: what ReadJournal says is what its text parses to, for this run.
    const auto parsed = ParseJournal(text);
    if (!parsed) {
        FUZZ_CHECK(read && !read.value());
    } else if (!StepsOfRun(*parsed, key, run & 0xFFFFF)) {
        FUZZ_CHECK(!read && read.error().kind == Reason::Malformed);
    } else {
        FUZZ_CHECK(read && read.value() && SameSteps(*read.value(), *parsed));
        CheckNamesArePlain(*read.value());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto run =
        input.ConsumeIntegral<std::uint32_t>() & 0xFFFFF;  // a run's name holds 20 bits
    Placement placement;
    placement.position = input.ConsumeBool() ? JournalPosition : UndoPosition;
    placement.kind = input.ConsumeIntegralInRange<int>(0, 7);
    const bool generated = input.ConsumeBool();
    std::string text;
    std::string key;
    if (generated) {
        // A journal of a real run's steps, for an image name from the input.
        std::string own = input.ConsumeRandomLengthString(260);
        if (!IsPlainStoreName(own) || !IsImageFileName(own)) {
            return 0;
        }
        key = ChainKey(own);
        const CommitSteps steps = StepsOfImage(input, own, run);
        FUZZ_CHECK(StepsOfRun(steps, key, run));
        text = JournalText(steps);
        const auto parsed = ParseJournal(text);
        FUZZ_CHECK(parsed && SameSteps(*parsed, steps));
        // A journal cut anywhere before its last line is no journal.
        const auto cut = input.ConsumeIntegralInRange<std::size_t>(0, text.size() - 2);
        FUZZ_CHECK(!ParseJournal(std::string_view(text).substr(0, cut)));
    } else {
        // Any text; the run's key is that of the own name it gives, or from the input.
        const bool ownKey = input.ConsumeBool();
        text = input.ConsumeRemainingBytesAsString();
        const auto parsed = ParseJournal(text);
        key = parsed && ownKey ? ChainKey(parsed->own) : "abcdef";
        if (parsed) {
            FUZZ_CHECK(!parsed->own.empty());
            // What parses writes back to a journal that parses to the same steps.
            const auto again = ParseJournal(JournalText(*parsed));
            FUZZ_CHECK(again && SameSteps(*again, *parsed));
            if (StepsOfRun(*parsed, key, run)) {
                CheckNamesArePlain(*parsed);
            }
        }
    }
    CheckRead(placement, text, run, key);
    return 0;
}
