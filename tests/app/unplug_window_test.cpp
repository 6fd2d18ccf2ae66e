// The window's operations pulled out at every change they make on the device: ">>>", deletion
// and Sort, and "<<<" at every call, run by the real window over the unplug device; see
// tests/cli/unplug_sweep.h for what each point checks. Beyond it, the window must end the operation
// with one message and be idle.
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device_window.h"
#include "store/check.h"
#include "store/naming.h"
#include "store/store.h"
#include "store/transfer_names.h"
#include "support/resume_records.h"
#include "unplug_sweep.h"

namespace tessaly::test {
namespace {

using namespace unplug;

class UnplugWindowTest : public UnplugSweep {
  protected:
    // The window over the mounted device, its drive chosen and its store listed.
    std::unique_ptr<DeviceWindow> Open() {
        auto w = std::make_unique<DeviceWindow>(device_->root(), false);
        w->volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        w->form.show();
        w->List();
        listed_ = w->messages.boxes;
        w->messages.boxes.clear();
        w->messages.shown.clear();
        return w;
    }

    // What the window said while it listed the store in Open().
    std::vector<app::Message> listed_;

    // What the window showed for the operation, as a command's exit code and words: success when
    // it showed the one box `ok` (no box at all when `ok` is empty).
    CliRun Outcome(DeviceWindow& w, const QString& ok) {
        CliRun run;
        QStringList said;
        for (const auto& box : w.messages.boxes) {
            said << box.text + (box.detail.isEmpty() ? "" : " / " + box.detail);
        }
        run.err = said.join('\n').toStdString();
        const bool success = ok.isEmpty()
                                 ? w.messages.boxes.empty()
                                 : w.messages.boxes.size() == 1 && w.messages.boxes[0].text == ok;
        run.exitCode = success ? 0 : 1;
        if (w.messages.boxes.size() > 1) {
            Note(Fault::SeveralMessages, Plain(run.err));
        }
        if (w.form.Busy() || w.form.Operations().Running()) {
            Note(Fault::StillBusy, Plain(run.err));
        }
        return run;
    }
};

TEST_F(UnplugWindowTest, TransferDeletionAndSort) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    auto earlierBeside = [&] {
        Stored("a.iso", Src::Other);
        Stored("m.iso", Src::Earlier);
    };
    auto chainBeside = [&] {
        Stored("a.iso", Src::Other);
        Stored("m.iso", Src::EarlierChain);
    };
    auto threeImages = [&] {
        Stored("a.iso", Src::Other);
        Stored("b.iso", Src::SecondOther);
        Stored("m.iso", Src::EarlierChain);
    };
    // ">>>" of the new image (one file) over the earlier chain, with the device's part size: the
    // status rule knows no other.
    auto transfer = [&] {
        auto w = Open();
        w->form.AddPendingEntry(Text(Source(Src::New)), 0);
        w->form.transferButton->click();
        return Outcome(*w, "Ok Done");
    };
    // The waste bin's question for the chain's node, answered Yes, from the keyboard.
    auto deletion = [&] {
        auto w = Open();
        QTreeWidget& tree = *w->form.libraryTree;
        auto nodes = tree.findItems("m.iso", Qt::MatchExactly | Qt::MatchRecursive);
        if (nodes.isEmpty()) {
            ADD_FAILURE() << "m.iso is not in the tree";
            return CliRun{};
        }
        tree.setFocus();
        tree.setCurrentItem(nodes[0]);
        w->messages.answerYes = true;
        QTest::keyClick(&tree, Qt::Key_Delete);
        return Outcome(*w, "");
    };
    auto sort = [&] {
        auto w = Open();
        ChooseViewOrder(*w, "Name - Descending");
        w->form.sortButton->click();
        return Outcome(*w, "Sort OK");
    };
    // "<<<" of the image, ticked in the tree, into the target folder. Counted over every call,
    // the points include the listing before it: the tree may then lack the image.
    auto copyBack = [&] {
        auto w = Open();
        auto nodes = w->form.libraryTree->findItems("m.iso", Qt::MatchExactly);
        if (nodes.isEmpty()) {
            // The device went while the window listed it: the listing's words are the outcome.
            w->messages.boxes = listed_;
            CliRun run = Outcome(*w, "");
            run.exitCode = 1;
            run.err = "m.iso is not in the tree; the window said: " + run.err;
            return run;
        }
        nodes[0]->setCheckState(0, Qt::Checked);
        w->form.sourceFolderEdit->setText(Text(target_.path()));
        w->form.copyBackButton->click();
        return Outcome(*w, "Ok Done");
    };
    const std::vector<KeepChoice> keeps = {Keep::None, Keep::All, Keep::Entries, kVanish};
    const std::vector<Scenario> scenarios = {
        {"window >>>: one file over a chain",
         "window >>>",
         chainBeside,
         {},
         {Bystander(), {"m.iso", {Src::EarlierChain, Src::New}, false, Src::New}},
         keeps,
         UnplugPlan::Count::Changes,
         true,
         transfer},
        {"window deletion: a chain",
         "window deletion",
         chainBeside,
         {},
         {Bystander(), {"m.iso", {Src::EarlierChain}, true, std::nullopt}},
         keeps,
         UnplugPlan::Count::Changes,
         true,
         deletion},
        {"window Sort: two images and a chain, descending",
         "window Sort",
         threeImages,
         {},
         {Bystander(),
          {"b.iso", {Src::SecondOther}, false, Src::SecondOther},
          {"m.iso", {Src::EarlierChain}, false, Src::EarlierChain}},
         keeps,
         UnplugPlan::Count::Changes,
         true,
         sort},
        {"window <<<: one file",
         "window <<<",
         earlierBeside,
         {},
         {Bystander(), {"m.iso", {Src::Earlier}, false, Src::Earlier}},
         {Keep::None, kVanish},
         UnplugPlan::Count::Calls,
         true,
         copyBack},
    };
    Sweep(scenarios);
}

// ">>>" of a chain pulled out once its first file is flushed and recorded: plugged in again, the
// window offers to go on, and Yes writes only the missing file, counted at the device. Cancel at
// the same moment asked for nothing to be kept: the run's files and record are gone.
TEST_F(UnplugWindowTest, ATransferCutByAnUnplugIsContinuedAndOneCancelledLeavesNothing) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    // A second file long enough to act in once the first is on record.
    const fs::path source = sources_ / "long" / "m.iso";
    const std::uint64_t size = store::PartSize + (1ULL << 30) + 12345;
    fs::create_directories(source.parent_path());
    MakeSparseFile(source, size);
    for (const std::uint64_t at :
         {std::uint64_t{0}, store::PartSize - 1, store::PartSize, size - 1}) {
        MarkByte(source, at, 'L');
    }
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "unplugged");
        std::string why;
        ASSERT_TRUE(device_->Reset(why)) << why;
        Stored("a.iso", Src::Other);
        ASSERT_TRUE(device_->Mount({}, why)) << why;
        {
            auto w = Open();
            const QString root = w->root;
            // Once the first file is on record, as a power cut would leave the device now.
            QTimer watch;
            bool acted = false;
            QObject::connect(&watch, &QTimer::timeout, [&] {
                if (acted || ReadRecords(Store()).Length(1) != store::PartSize) {
                    return;
                }
                acted = true;
                if (cancel) {
                    w->form.cancelButton->click();
                } else {
                    std::string unplugWhy;
                    EXPECT_TRUE(device_->Unplug(unplugWhy)) << unplugWhy;
                }
            });
            watch.start(5);
            w->form.AddPendingEntry(Text(source), 0);
            w->form.transferButton->click();
            watch.stop();
            ASSERT_TRUE(acted) << "the transfer ended before its first file was on record";
            EXPECT_FALSE(w->form.Busy());
            EXPECT_FALSE(w->form.Operations().Running());
            if (!cancel) {
                ASSERT_EQ(w->messages.boxes.size(), 1u)
                    << w->messages.shown.join(" | ").toStdString();
                EXPECT_TRUE(w->messages.boxes[0].text.startsWith("The device was removed from " +
                                                                 root + " before "))
                    << w->messages.boxes[0].text.toStdString();
            }
        }
        ASSERT_TRUE(device_->Unmount(why)) << why;
        const Recorded kept = ReadRecords(Store());
        if (cancel) {
            EXPECT_EQ(kept.records, 0);
            for (const auto& entry : fs::directory_iterator(Store())) {
                EXPECT_FALSE(entry.path().filename().string().starts_with(".~"))
                    << entry.path().filename() << " is left";
            }
            EXPECT_EQ(store::Store(device_->backing()).Check().size(), 0u);
            continue;
        }
        ASSERT_EQ(kept.Length(1), store::PartSize);
        ASSERT_GE(kept.Kept(), store::PartSize);

        // Plugged in again: the window asks, and goes on from the first file.
        ASSERT_TRUE(device_->Mount({}, why)) << why;
        {
            auto w = Open();
            // What is kept to go on from is no fault: nothing is offered to repair.
            EXPECT_TRUE(listed_.empty()) << listed_[0].text.toStdString();
            w->messages.answerYes = true;
            w->form.AddPendingEntry(Text(source), 0);
            w->form.transferButton->click();
            EXPECT_EQ(w->messages.shown,
                      QStringList({"Continue the interrupted transfer of m.iso (1 of 2 parts "
                                   "already on the device)?",
                                   "Ok Done"}));
        }
        EXPECT_EQ(ImageBytesWritten(device_->Calls()), size - kept.Kept());
        ASSERT_TRUE(device_->Unmount(why)) << why;
        EXPECT_TRUE(SameBytes({Store() / "m.iso", Store() / "m.is1"}, source));
        EXPECT_TRUE(SameBytes({Store() / "a.iso"}, Source(Src::Other)));
        EXPECT_EQ(ReadRecords(Store()).records, 0);
    }
}

// Reports a change of the drives as the platform's watcher does, from a thread of its own, and
// waits until the window has followed it.
void DrivesChanged(DeviceWindow& w, const std::function<bool()>& followed) {
    ASSERT_TRUE(w.volumes.drivesChanged) << "the window does not watch the drives";
    std::thread watcher(w.volumes.drivesChanged);
    watcher.join();
    ASSERT_TRUE(QTest::qWaitFor(followed, 5000));
}

// An operation pulled out at one change: one message says the device was removed, the window is
// idle with the device's drive no longer chosen; once it is plugged in again the window chooses
// it, names what the repair would mend and asks; Yes repairs the store.
TEST_F(UnplugWindowTest, RemovedThenBackOffersTheRepair) {
    if (!Usable()) {
        GTEST_SKIP() << missing_;
    }
    struct Case {
        const char* what;
        std::function<void()> setup;
        std::function<void(DeviceWindow&)> operation;
        const char* call;  // the change at which the device is pulled out: the first of these
        int nth;           // calls (the nth) on a path holding `part`
        const char* part;
        bool repair;  // the answer to the repair question
    };
    const auto threeImages = [&] {
        Stored("a.iso", Src::Other);
        Stored("b.iso", Src::SecondOther);
        Stored("m.iso", Src::EarlierChain);
    };
    const auto transfer = [&](DeviceWindow& w) {
        w.form.AddPendingEntry(Text(Source(Src::New)), 0);
        w.form.transferButton->click();
    };
    const auto sort = [&](DeviceWindow& w) {
        ChooseViewOrder(w, "Name - Descending");
        w.form.sortButton->click();
    };
    const Case cases[] = {
        {">>> as it puts its files in place", threeImages, transfer, "rename", 1, "/_iso/", true},
        {"Sort as it moves files out", threeImages, sort, "rename", 2, "/_iso/", true},
        {"Sort, the repair declined", threeImages, sort, "rename", 2, "/_iso/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A dry run gives the change.
        std::string why;
        ASSERT_TRUE(device_->Reset(why)) << why;
        c.setup();
        ASSERT_TRUE(device_->Mount({}, why)) << why;
        {
            auto dry = Open();
            c.operation(*dry);
            ASSERT_EQ(dry->messages.boxes.size(), 1u);
        }
        long at = 0;
        int seen = 0;
        for (const DeviceCall& call : device_->Calls()) {
            if (call.change > 0 && call.call == c.call && Contains(call.path, c.part) &&
                ++seen == c.nth) {
                at = call.change;
                break;
            }
        }
        ASSERT_TRUE(device_->Unmount(why)) << why;
        ASSERT_GT(at, 0) << "no such change";

        ASSERT_TRUE(device_->Reset(why)) << why;
        c.setup();
        ASSERT_TRUE(device_->Mount({.at = at, .keep = Keep::All}, why)) << why;
        auto w = Open();
        const QString root = w->root;
        c.operation(*w);
        ASSERT_TRUE(device_->UnpluggedAt()) << "the operation ended before the change";
        ASSERT_EQ(w->messages.boxes.size(), 1u) << w->messages.shown.join(" | ").toStdString();
        const app::Message& said = w->messages.boxes[0];
        EXPECT_EQ(said.icon, app::MessageIcon::Critical);
        EXPECT_TRUE(said.text.startsWith("The device was removed from " + root + " before "))
            << said.text.toStdString();
        EXPECT_FALSE(w->form.Busy());
        EXPECT_FALSE(w->form.Operations().Running());
        EXPECT_TRUE(w->form.DeviceRoot().isEmpty());
        EXPECT_EQ(w->form.libraryTree->topLevelItemCount(), 0);
        EXPECT_EQ(w->form.StatusPanel(0)->text(), "No device drive chosen");
        EXPECT_TRUE(w->form.StatusPanel(1)->text().startsWith("The device was removed"));
        EXPECT_TRUE(w->form.StatusPanel(1)->toolTip().contains(root));

        // The drive leaves the list, then the device is plugged in again.
        w->messages.answerYes = c.repair;
        QString notice;  // the status bar's notice as the question is asked
        w->messages.onAsk = [&](const QString&) { notice = w->form.StatusPanel(1)->text(); };
        w->messages.shown.clear();
        w->messages.boxes.clear();
        ASSERT_TRUE(device_->Unmount(why)) << why;
        w->volumes.roots.clear();
        ASSERT_NO_FATAL_FAILURE(DrivesChanged(*w, [&] { return w->form.driveBox->count() == 0; }));
        ASSERT_TRUE(device_->Mount({}, why)) << why;
        const store::Store device(device_->root());
        const auto left = device.Leftovers();
        ASSERT_FALSE(left.empty()) << "the unplug left nothing to repair";
        w->volumes.roots = {root.toStdString()};
        ASSERT_NO_FATAL_FAILURE(DrivesChanged(*w, [&] { return !w->messages.shown.isEmpty(); }));

        EXPECT_EQ(w->form.DeviceRoot(), root);
        ASSERT_GE(w->messages.shown.size(), 1);
        const QString asked = w->messages.shown[0];
        EXPECT_TRUE(asked.contains("Repair the store now?")) << asked.toStdString();
        EXPECT_TRUE(notice.startsWith("To repair: ")) << notice.toStdString();
        for (const store::Finding& finding : left) {
            EXPECT_TRUE(asked.contains(QString::fromStdString(finding.file)))
                << finding.file << " is not named in: " << asked.toStdString();
        }
        EXPECT_TRUE(notice.contains(QString::fromStdString(left[0].file))) << notice.toStdString();
        EXPECT_FALSE(w->form.Busy());
        if (c.repair) {
            ASSERT_EQ(w->messages.boxes.size(), 1u) << w->messages.shown.join(" | ").toStdString();
            EXPECT_EQ(w->messages.boxes[0].text, "The store was repaired.");
            EXPECT_TRUE(device.Check().empty());
            // m.iso is the earlier chain or the new image, as far as the transfer had come.
            QStringList images;
            for (int i = 0; i < w->form.libraryTree->topLevelItemCount(); ++i) {
                images << w->form.libraryTree->topLevelItem(i)->text(0);
            }
            images.sort();
            EXPECT_EQ(images, QStringList({"a.iso", "b.iso", "m.iso"}));
            EXPECT_EQ(w->form.StatusPanel(1)->text(), "ISO images for the device's _iso folder");
        } else {
            EXPECT_TRUE(w->messages.boxes.empty());
            EXPECT_EQ(device.Leftovers().size(), left.size());
            EXPECT_EQ(w->form.StatusPanel(1)->text(), notice);
        }
        w.reset();
        ASSERT_TRUE(device_->Unmount(why)) << why;
    }
}

}  // namespace
}  // namespace tessaly::test
