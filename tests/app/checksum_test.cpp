/*
 * Tests the two checksum actions of the library tree's menu, from the choice of an action to the
 * box it shows. ChecksumWindow prepares a store with a chain of two files and an image of one,
 * lists it, and triggers actions by their index. The results are held against digests computed
 * here and against the command line's output. Each test also checks that the window is idle again,
 * as an action that kept the lock or the panel would get in the way of the next.
 */
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/checksum_box.h"
#include "device_window.h"
#include "in_process.h"
#include "platform/digest.h"
#include "store/naming.h"
#include "support/window_stop_cases.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Small enough that a chain crosses a part boundary with little data: chain.iso is exactly this
// long and chain.is1 carries on with 1000 bytes.
constexpr std::uint64_t kPart = 2 * store::BlockSize;

// SHA-256 of the files' bytes one after the other, through the digest interface.
std::string Sha256Of(const std::vector<fs::path>& files) {
    auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
    EXPECT_TRUE(digest);
    for (const auto& file : files) {
        const std::string text = ReadText(file);
        digest.value().Update(std::as_bytes(std::span<const char>(text.data(), text.size())));
    }
    return digest.value().Finish().value();
}

struct ChecksumWindow : DeviceWindow {
    explicit ChecksumWindow(std::uint64_t partSizeOfStores = kPart) {
        partSize = partSizeOfStores;
        WritePatternFile(store / "chain.iso", kPart, 1);
        WritePatternFile(store / "chain.is1", 1000, 2);
        WriteText(store / "a.iso", "abc");
        form.show();
        // The tree shows the files as they were when listed, so a test that changes the store
        // afterwards has to call List again.
        List();
    }
    QTreeWidgetItem* Node(const QString& text) {
        // The search goes below the top level, so it finds the node of a part as well as that of
        // an image. The result is null when no node has the text.
        return form.libraryTree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive).value(0);
    }
    // Chooses the menu's action for the node as a person would.
    void Choose(const QString& node, int action) {
        const std::unique_ptr<QMenu> menu = form.TreeMenu(Node(node));
        ASSERT_TRUE(menu);
        ASSERT_EQ(menu->actions().size(), 2);
        // Index 0 is the checksum and 1 the check against a file. The handler runs inside trigger,
        // so its work is over when Choose returns.
        menu->actions().at(action)->trigger();
    }
    bool Idle() {
        // All three are needed: after Cancel the panel is hidden and the controls are back while
        // the operation may still be running.
        return form.progressPanel->isHidden() && !form.Busy() && !form.Operations().Running();
    }
};

TEST(ChecksumWindowTest, ChecksumShowsTheCommandLinesDigestWithACopyButton) {
    ChecksumWindow w;
    const std::unique_ptr<QMenu> menu = w.form.TreeMenu(w.Node("chain.is1"));
    ASSERT_TRUE(menu);
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{"Checksum\u2026", "Check against file\u2026"}));

    // A part node stands for its image: the chain read across its part boundary.
    w.Choose("chain.is1", 0);
    ASSERT_NE(w.form.ChecksumShown(), nullptr);
    EXPECT_EQ(w.form.ChecksumShown()->Hex().toStdString(),
              Sha256Of({w.store / "chain.iso", w.store / "chain.is1"}));
    EXPECT_TRUE(w.Idle());
    EXPECT_TRUE(w.messages.shown.isEmpty()) << w.messages.shown.join("|").toStdString();

    // The same digest as the command line's for the same image.
    w.Choose("a.iso", 0);
    ASSERT_NE(w.form.ChecksumShown(), nullptr);
    const QString shown = w.form.ChecksumShown()->Hex();
    const CliRun cli = RunInProcess([&](const cli::Context& context) {
        return cli::RunHash(context, {w.device, {"a.iso"}});
    });
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    // Comparing the whole line also pins the format: the digest, two spaces and the name.
    EXPECT_EQ(cli.out, shown.toStdString() + "  a.iso\n");

    // Cleared first, so that the text found afterwards can only have come from the button.
    QGuiApplication::clipboard()->clear();
    w.form.ChecksumShown()->CopyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown);
}

TEST(ChecksumWindowTest, AnIncompleteImageIsRefusedWithTheStatusRulesReason) {
    ChecksumWindow w;
    // The chain now jumps from chain.iso to chain.is2, and the warning has to name the file in the
    // gap, chain.is1.
    fs::remove(w.store / "chain.is1");
    WriteText(w.store / "chain.is2", "tail");
    w.List();
    w.Choose("chain.iso", 0);
    EXPECT_EQ(w.form.ChecksumShown(), nullptr);
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    EXPECT_EQ(w.messages.boxes[0].icon, app::MessageIcon::Warning);
    EXPECT_TRUE(w.messages.boxes[0].text.contains("is not complete"))
        << w.messages.boxes[0].text.toStdString();
    EXPECT_TRUE(w.messages.boxes[0].text.contains("chain.is1"))
        << w.messages.boxes[0].text.toStdString();
    EXPECT_TRUE(w.Idle());
}

TEST(ChecksumWindowTest, CheckAgainstFileSaysOkOrFailedForEachImage) {
    ChecksumWindow w;
    const std::string chain = Sha256Of({w.store / "chain.iso", w.store / "chain.is1"});
    const std::string abc = Sha256Of({w.store / "a.iso"});
    struct Case {
        const char* what;
        std::string text;
        app::MessageIcon icon;
        QStringList lines;
    };
    // The first list mixes a line that starts with the digest and a tagged SHA256 line, both with
    // CRLF ends. In the second, chain.iso gets the digest of a.iso, which is well formed but
    // wrong, and the one bad line must be reported by its number, 4, without stopping the others.
    const Case cases[] = {
        {"all well",
         chain + "  chain.iso\r\nSHA256 (a.iso) = " + abc + "\r\n",
         app::MessageIcon::Information,
         {"chain.iso: OK", "a.iso: OK"}},
        {"a digest that differs, a line not on the device and one malformed",
         abc + "  chain.iso\n" + abc + " *a.iso\n" + abc + "  gone.iso\nbad line\n",
         app::MessageIcon::Critical,
         {"chain.iso: FAILED", "a.iso: OK", "gone.iso: not on the device", "line 4: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.messages.boxes.clear();
        WriteText(w.folder / "SHA256SUMS", c.text);
        w.dialogs.checksumFiles.push_back(Text(w.folder / "SHA256SUMS"));
        // The node only serves to open the menu: the check covers the images named in the file,
        // chain.iso among them.
        w.Choose("a.iso", 1);
        ASSERT_EQ(w.messages.boxes.size(), 1u);
        EXPECT_EQ(w.messages.boxes[0].icon, c.icon);
        for (const QString& line : c.lines) {
            EXPECT_TRUE(w.messages.boxes[0].detail.contains(line))
                << w.messages.boxes[0].detail.toStdString();
        }
        EXPECT_TRUE(w.Idle());
    }
    // A dialog cancelled does nothing.
    w.messages.boxes.clear();
    // No file is queued for the dialog any more, which stands for a person cancelling it.
    w.Choose("a.iso", 1);
    EXPECT_TRUE(w.messages.boxes.empty());
}

// Cancel, or closing the window, while a large image is read: no digest, no message, and the
// window is idle again.
TEST(ChecksumWindowTest, CancelOrClosingStopsTheReading) {
    for (const WindowStop& c : CancelOrClose()) {
        SCOPED_TRACE(c.label);
        // Far more than is read before the stop lands; sparse, so it costs no disk.
        ChecksumWindow w(store::PartSize);
        MakeSparseFile(w.store / "large.iso", 1ULL << 30);
        w.List();
        bool stopped = false;
        QTimer watch;
        // With an interval of 0 the timer fires whenever the event loop runs, so it gets its turn
        // while Choose is still inside the reading.
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            // Waits until the gauge has moved, so that the stop lands in the middle of the
            // reading, and then acts only once.
            if (stopped || w.form.imageGauge->progress() == 0) {
                return;
            }
            stopped = true;
            EXPECT_TRUE(w.form.Busy());
            // The panel is headed for the reading, not for a transfer.
            EXPECT_EQ(w.form.progressHeading->text(), "Checksum ISO file");
            c.stop(w.form);
            // The reading is still on the stack: a transfer cannot start.
            w.form.transferButton->click();
        });
        watch.start();
        w.Choose("large.iso", 0);
        watch.stop();
        // Shows that the stop did land: had the timer never caught the reading under way, the
        // checks below would say nothing about stopping.
        EXPECT_TRUE(stopped);
        EXPECT_EQ(w.form.ChecksumShown(), nullptr);
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_TRUE(w.Idle());
    }
}

}  // namespace
}  // namespace tessaly::test
