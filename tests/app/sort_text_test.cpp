// What the window's Sort says, for each state of the sort that calls for it.
#include "app/sort_text.h"

#include <gtest/gtest.h>

#include <QString>

#include <string>
#include <vector>

#include "platform/result.h"
#include "store/reorder.h"

namespace tessaly {
namespace {

// Stands both for the result's temporary folder and for the path of an error about that folder;
// the two must match for the row where the folder could not be made.
const std::string kTemp = "/media/ana/DEVICE/_iso/.iso_temp";
// An Error is expected in the texts as its path, a colon and its reason, here "b.iso: a name taken
// in the store".
const Error kTaken = MakeError("b.iso", "a name taken in the store");
const Error kBusy = MakeError("c.iso", "held by another program");

struct Row {
    const char* what;
    // The text is already made when the table is built, so ExpectRows only compares.
    QString said;
    QString expected;
};

// Compares as std::string so that a mismatch prints readable text, and goes on after one so that
// every row is reported.
void ExpectRows(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        EXPECT_EQ(row.said.toStdString(), row.expected.toStdString()) << row.what;
    }
}

TEST(SortTextTest, WhatWentWrongInTheRewrite) {
    // Starts each row from a default result that has a temporary folder, then lets the row change
    // just the fields its message depends on. The first row changes nothing and expects an empty
    // text, so the defaults alone must report no problem.
    const auto result = [](auto change) {
        store::ReorderResult made;
        made.tempFolder = kTemp;
        change(made);
        return app::SortProblems(made);
    };
    ExpectRows({
        {"nothing", result([](store::ReorderResult&) {}), ""},
        {"no temporary folder of its own", result([](store::ReorderResult& r) {
             // With no temporary folder named, the error is told as a failure to make one, though
             // its path is the store and not the folder.
             r.tempFolder.clear();
             r.error = MakeError("/media/ana/DEVICE/_iso", "every name is taken");
         }),
         "No temporary folder could be made in the store, so nothing was moved:\n"
         "/media/ana/DEVICE/_iso: every name is taken"},
        {"its temporary folder could not be made",
         result([](store::ReorderResult& r) { r.error = MakeError(kTemp, "no room"); }),
         "No temporary folder could be made in the store, so nothing was moved:\n" +
             QString::fromStdString(kTemp) + ": no room"},
        {"the final flush", result([](store::ReorderResult& r) {
             // The path is the store while tempFolder stays set; this sets the row apart from the
             // two above, which use the same error field.
             r.error = MakeError("/media/ana/DEVICE/_iso", "the device failed");
         }),
         "The store could not be written to the device:\n"
         "/media/ana/DEVICE/_iso: the device failed"},
        {"files that kept their place", result([](store::ReorderResult& r) {
             // Two entries, to show that each gets a line of its own in the order given.
             r.notMovedOut = {kTaken, kBusy};
         }),
         "These files could not be moved and keep their old place:\n"
         "b.iso: a name taken in the store\nc.iso: held by another program"},
        {"files left in the temporary folder",
         result([](store::ReorderResult& r) { r.notMovedBack = {kTaken}; }),
         "These files could not be moved back and are now in /media/ana/DEVICE/_iso/.iso_temp:\n"
         "b.iso: a name taken in the store"},
        {"a file system that orders its entries itself", result([](store::ReorderResult& r) {
             r.orderKept = false;
             r.fileSystem = "ext4";
             // This value selects the wording that blames the file system, and fileSystem supplies
             // the name in the brackets.
             r.entryOrder = store::EntryOrder::Own;
         }),
         "The device did not keep the requested order: its file system (ext4) does not keep a "
         "directory order, it orders the entries itself. The list shows the order the device "
         "holds now."},
        {"gaps on FAT", result([](store::ReorderResult& r) {
             r.orderKept = false;
             r.fileSystem = "vfat";
             // Here the gaps are the reason, and the file system's name does not appear in the
             // text although it is set.
             r.entryOrder = store::EntryOrder::Fat;
         }),
         "The device did not keep the requested order: its folder has gaps between entries "
         "that new entries fill first. The list shows the order the device holds now."},
        {"each problem in a paragraph of its own", result([](store::ReorderResult& r) {
             r.notMovedOut = {kBusy};
             // entryOrder keeps its default, for which the wording about gaps is expected. The
             // files come first, then a blank line, then the order.
             r.orderKept = false;
         }),
         "These files could not be moved and keep their old place:\n"
         "c.iso: held by another program\n\n"
         "The device did not keep the requested order: its folder has gaps between entries "
         "that new entries fill first. The list shows the order the device holds now."},
    });
}

TEST(SortTextTest, WhatTheRecoveryOfAnInterruptedSortDid) {
    // Works as the helper of the test above, but on a StrandedRecovery; an unchanged one must give
    // an empty text.
    const auto recovery = [](auto change) {
        store::StrandedRecovery made;
        change(made);
        return app::SortRecoveryText(made);
    };
    ExpectRows({
        {"nothing to bring back", recovery([](store::StrandedRecovery&) {}), ""},
        {"files brought back", recovery([](store::StrandedRecovery& r) {
             r.movedBack = {"a.is1", "b.iso"};
         }),
         "These files, left in a temporary folder by an interrupted sort, were moved back into "
         "the store:\na.is1\nb.iso"},
        {"files that stay", recovery([](store::StrandedRecovery& r) { r.notMovedBack = {kTaken}; }),
         "These files, left in a temporary folder by an interrupted sort, could not be moved "
         "back and stay there:\nb.iso: a name taken in the store"},
        {"folders not cleared", recovery([](store::StrandedRecovery& r) { r.failures = {kBusy}; }),
         "The temporary folders of an interrupted sort could not be cleared:\n"
         "c.iso: held by another program"},
        {"brought back, and a folder not cleared", recovery([](store::StrandedRecovery& r) {
             r.movedBack = {"a.is1"};
             // Both lists are filled, so the text has two paragraphs: what came back, then what
             // could not be cleared.
             r.failures = {kBusy};
         }),
         "These files, left in a temporary folder by an interrupted sort, were moved back into "
         "the store:\na.is1\n\n"
         "The temporary folders of an interrupted sort could not be cleared:\n"
         "c.iso: held by another program"},
        // The store was not taken, so nothing else was looked at: said alone.
        {"the store held by another program", recovery([](store::StrandedRecovery& r) {
             // Filled on purpose along with notTaken: the expected text leaves a.is1 out, which
             // shows that notTaken overrides the rest.
             r.movedBack = {"a.is1"};
             r.notTaken = kBusy;
         }),
         "Nothing was sorted:\nc.iso: held by another program"},
    });
}

// The counts 1 and 24 cover the singular "file" and the plural "files"; the count itself is put
// into the sentence as given.
TEST(SortTextTest, TheListingAndTheResult) {
    ExpectRows({
        {"no listing", app::SortListErrorText(kBusy),
         "The store could not be read, so nothing was moved:\nc.iso: held by another program"},
        {"one file", app::SortedText(1), "1 file rewritten in the order the list shows."},
        {"several", app::SortedText(24), "24 files rewritten in the order the list shows."},
    });
}

}  // namespace
}  // namespace tessaly
