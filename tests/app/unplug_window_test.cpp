// The window's operations pulled out at every change they make on the device: ">>>", deletion
// and Sort, and "<<<" at every call, run by the real window over the unplug device; see
// tests/cli/unplug_sweep.h for what each point checks. Beyond it, the window must end the operation
// with one message and be idle.
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "device_window.h"
#include "store/naming.h"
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
        w->messages.boxes.clear();
        w->messages.shown.clear();
        return w;
    }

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
        w->form.Button3->click();
        return Outcome(*w, "Ok Done");
    };
    // The waste bin's question for the chain's node, answered Yes, from the keyboard.
    auto deletion = [&] {
        auto w = Open();
        QTreeWidget& tree = *w->form.TreeView1;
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
        w->form.Button11->click();
        return Outcome(*w, "Sort OK");
    };
    // "<<<" of the image, ticked in the tree, into the target folder. Counted over every call,
    // the points include the listing before it: the tree may then lack the image.
    auto copyBack = [&] {
        auto w = Open();
        auto nodes = w->form.TreeView1->findItems("m.iso", Qt::MatchExactly);
        if (nodes.isEmpty()) {
            CliRun run;
            run.exitCode = 1;
            run.err = "m.iso is not in the tree; status bar: " +
                      w->form.StatusBar1->currentMessage().toStdString();
            return run;
        }
        nodes[0]->setCheckState(0, Qt::Checked);
        w->form.Edit1->setText(Text(target_.path()));
        w->form.Button8->click();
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

}  // namespace
}  // namespace tessaly::test
