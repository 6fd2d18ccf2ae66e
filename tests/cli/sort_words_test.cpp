// Every line that `sort` words, for each state of the sort that calls for it.
#include "cli/sort_words.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/reorder.h"

namespace tessaly::cli {
namespace {

namespace fs = std::filesystem;

// The expected strings below spell this path out in full, so a change here must be repeated in
// each row that names it.
const fs::path kStore = "/media/ana/DEVICE/_iso";
// Lies inside kStore; it appears in the rows for a file not moved back and for a temporary folder
// that stays.
const fs::path kTemp = "/media/ana/DEVICE/_iso/.iso_temp";

// The rows expect it worded as its two arguments joined by a colon: "b.iso: a name taken in the
// store".
const Error kTaken = MakeError("b.iso", "a name taken in the store");

// Builds the result of a sort cut short. The total is not part of it: StoppedWords takes that as
// its own argument, so Stopped(5, 2) with 6 gives "5 of 6 files out; 2 of them are not back".
// Nothing checks that notBack stays within movedOut.
store::ReorderResult Stopped(std::size_t movedOut, std::size_t notBack) {
    store::ReorderResult result;
    result.stopped = true;
    result.movedOut = movedOut;
    // The same error is repeated, as the expected lines for a stopped sort use at most how many
    // there are. A count of 0 leaves the vector empty, which selects the "every file is back"
    // wording.
    result.notMovedBack.assign(notBack, kTaken);
    return result;
}

// Builds the result of a sort whose order did not hold. Own yields the sentence that names the
// file system; Fat and Unknown both yield the one about gaps, which leaves the name out.
store::ReorderResult NotKept(std::string fileSystem, store::EntryOrder entryOrder) {
    store::ReorderResult result;
    // A default result is worded as an empty string, as the "order kept" row expects, so this must
    // be set for any line to appear.
    result.orderKept = false;
    result.fileSystem = std::move(fileSystem);
    result.entryOrder = entryOrder;
    return result;
}

TEST(SortCommandWordsTest, EachLineOfTheSort) {
    using store::EntryOrder;
    // The wording functions run while the array is being filled, so `said` already holds its text
    // before the first comparison.
    struct Row {
        const char* what;
        std::string said;
        std::string expected;
    };
    const Row rows[] = {
        {"the listing's order", OrderWord(SortOrder::Listing), "listing"},
        {"ascending", OrderWord(SortOrder::Ascending), "ascending"},
        {"descending", OrderWord(SortOrder::Descending), "descending"},
        {"brought back", MovedBackWords("a.is1"), "moved back from an interrupted sort: a.is1"},
        {"not brought back", LeftByInterruptedSortWords(kTaken),
         "left by an interrupted sort and not moved back: b.iso: a name taken in the store"},
        {"no image", NothingToSortWords(kStore), "nothing to sort in /media/ana/DEVICE/_iso"},
        {"not moved out", NotMovedOutWords(kTaken),
         "not moved, it keeps its old place: b.iso: a name taken in the store"},
        {"not moved back", NotMovedBackWords(kTaken, kTemp),
         "not moved back, it stays in /media/ana/DEVICE/_iso/.iso_temp: b.iso: a name taken in "
         "the store"},
        {"stopped, every file back", StoppedWords(Stopped(3, 0), 6, kStore),
         "interrupted: the sort stopped after moving 3 of 6 files out; every file is back in "
         "/media/ana/DEVICE/_iso"},
        {"stopped, two not back", StoppedWords(Stopped(5, 2), 6, kStore),
         "interrupted: the sort stopped after moving 5 of 6 files out; 2 of them are not back in "
         "/media/ana/DEVICE/_iso (named above)"},
        {"stopped once out, every file back", StoppedOnceMovedOutWords(Stopped(6, 0), kStore),
         "interrupted once every file had been moved out: every file is back in "
         "/media/ana/DEVICE/_iso"},
        {"stopped once out, one not back", StoppedOnceMovedOutWords(Stopped(6, 1), kStore),
         "interrupted once every file had been moved out: the files named above are not back"},
        {"order kept", OrderNotKeptWords(store::ReorderResult{}, kStore), ""},
        {"a file system that orders its entries itself",
         OrderNotKeptWords(NotKept("ext4", EntryOrder::Own), kStore),
         "/media/ana/DEVICE/_iso: its file system (ext4) does not keep a directory order: it "
         "orders the entries itself, so no order can be written to it; `list` shows the order it "
         "holds"},
        {"gaps on FAT", OrderNotKeptWords(NotKept("vfat", EntryOrder::Fat), kStore),
         "/media/ana/DEVICE/_iso: the folder did not keep the new order (gaps between its "
         "entries); `list` shows the order it holds now"},
        // A file system of which nothing is known is not blamed.
        {"a file system of unknown kind",
         OrderNotKeptWords(NotKept("fuse.mystery", EntryOrder::Unknown), kStore),
         "/media/ana/DEVICE/_iso: the folder did not keep the new order (gaps between its "
         "entries); `list` shows the order it holds now"},
        {"temporary folder left", TempFolderStaysWords(kTemp),
         "the empty temporary folder /media/ana/DEVICE/_iso/.iso_temp could not be removed"},
        {"sorted", SortedWords(6, kStore, SortOrder::Descending),
         "sorted 6 files of /media/ana/DEVICE/_iso in descending order"},
        {"sorted, one file", SortedWords(1, kStore, SortOrder::Listing),
         "sorted 1 files of /media/ana/DEVICE/_iso in listing order"},
    };
    for (const Row& row : rows) {
        // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every wrong line;
        // `what` tells which row failed.
        EXPECT_EQ(row.said, row.expected) << row.what;
    }
}

}  // namespace
}  // namespace tessaly::cli
