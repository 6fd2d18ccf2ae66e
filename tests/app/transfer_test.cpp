#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <limits>
#include <map>

#include "app/message_details.h"
#include "device_window.h"
#include "platform/folder.h"
#include "store/interrupted.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/window_stop_cases.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = store::BlockSize;

// A device window with source files on the PC side.
struct TransferWindow : DeviceWindow {
    TempDir pc;

    using DeviceWindow::DeviceWindow;

    // Makes a pattern file on the PC and puts it on the pending list.
    QString Pend(const char* name, std::uint64_t size, unsigned seed) {
        WritePatternFile(pc / name, size, seed);
        return PendPath(pc / name);
    }
    QString PendPath(const fs::path& path) {
        const QString text = Text(path);
        form.AddPendingEntry(text, 0);
        return text;
    }
    bool Idle() {
        return form.progressPanel->isHidden() && !form.Busy() && !form.Operations().Running();
    }
};

TEST(TransferTest, NeedsADriveAndPendingFilesAndMakesTheStoreFolderFirst) {
    {
        TransferWindow w({}, false);
        w.Pend("a.iso", 10, 1);
        w.form.transferButton->click();  // no drive chosen
        EXPECT_FALSE(fs::exists(w.store));
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_TRUE(w.Idle());
    }
    {
        TransferWindow w({}, false);
        w.List();
        w.form.transferButton->click();  // nothing pending
        EXPECT_TRUE(fs::is_directory(w.store));
        EXPECT_TRUE(fs::is_empty(w.store));
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_TRUE(w.Idle());
    }
}

// Two pending files whose names FAT takes for one: the second would replace the first's image, and
// the run end in "Ok Done" with one image of the two. Refused before anything is written.
TEST(TransferTest, TwoPendingFilesOfOneNameAreRefusedBeforeAnythingIsWritten) {
    TransferWindow w;
    w.List();
    w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
    fs::create_directories(w.pc / "one");
    fs::create_directories(w.pc / "two");
    WritePatternFile(w.pc / "one" / "Movie.iso", 1000, 1);
    WritePatternFile(w.pc / "two" / "MOVIE.ISO", 1000, 2);
    const QString first = w.PendPath(w.pc / "one" / "Movie.iso");
    w.Pend("b.iso", 10, 3);
    const QString second = w.PendPath(w.pc / "two" / "MOVIE.ISO");

    w.form.transferButton->click();

    EXPECT_EQ(w.messages.shown,
              QStringList{first + " and " + second +
                          " would be stored under the same name; transfer them one at a time."});
    EXPECT_TRUE(fs::is_empty(w.store));
    EXPECT_EQ(w.form.pendingList->count(), 3);
    EXPECT_TRUE(w.Idle());
}

// ">>>" asks before it replaces an image of the same name on the device, as "<<<" asks before it
// replaces a file on the PC: Yes, Yes to all, No (that file is skipped, and named at the end
// instead of "Ok Done") and Cancel (the run ends, nothing more is written).
TEST(TransferTest, AsksBeforeReplacingAnImageOnTheDevice) {
    using app::ReplaceAnswer;
    const QString kept = "Not stored, the image on the device was kept:\n";
    struct Case {
        const char* label;
        std::deque<ReplaceAnswer> answers;
        QStringList asked;     // images asked about
        QStringList replaced;  // of a.iso and c.iso, which the device holds already
        QStringList messages;
    };
    const Case cases[] = {
        {"Yes, Yes",
         {ReplaceAnswer::Yes, ReplaceAnswer::Yes},
         {"a.iso", "c.iso"},
         {"a.iso", "c.iso"},
         {"Ok Done"}},
        {"Yes to all", {ReplaceAnswer::YesToAll}, {"a.iso"}, {"a.iso", "c.iso"}, {"Ok Done"}},
        {"No, Yes",
         {ReplaceAnswer::No, ReplaceAnswer::Yes},
         {"a.iso", "c.iso"},
         {"c.iso"},
         {kept + "a.iso"}},
        {"Cancel", {ReplaceAnswer::Cancel}, {"a.iso"}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow w;
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        WritePatternFile(w.store / "a.iso", 50, 7);
        WritePatternFile(w.store / "c.iso", 50, 8);
        w.List();
        w.Pend("a.iso", 100, 1);
        w.Pend("b.iso", 100, 2);
        w.Pend("c.iso", 100, 3);
        w.messages.replaceAnswers = c.answers;
        const std::map<std::string, std::string> earlier = {{"a.iso", ReadText(w.store / "a.iso")},
                                                            {"c.iso", ReadText(w.store / "c.iso")}};

        w.form.transferButton->click();

        QStringList asked;
        for (const QString& image : c.asked) {
            asked << image + " already exists on the device. Replace it?";
        }
        EXPECT_EQ(w.messages.replaceAsked, asked);
        EXPECT_EQ(w.messages.shown, c.messages);
        for (const char* image : {"a.iso", "c.iso"}) {
            const bool replaced = c.replaced.contains(image);
            EXPECT_EQ(ReadText(w.store / image),
                      replaced ? ReadText(w.pc / image) : earlier.at(image))
                << image;
        }
        EXPECT_EQ(fs::exists(w.store / "b.iso"), c.label != std::string("Cancel"));
        EXPECT_TRUE(w.Idle());
    }
}

// A pending file whose name the listing, the deletion or the repair would not take for an image
// is refused, with the reason, before anything of the run is written.
TEST(TransferTest, APendingFileNamedAsNoImageIsRefusedBeforeAnythingIsWritten) {
    for (const char* name : {"y.is1", ".iso", "notes.txt"}) {
        SCOPED_TRACE(name);
        TransferWindow w;
        w.List();
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        w.Pend("a.iso", 1000, 1);
        const QString misnamed = w.Pend(name, 1000, 2);

        w.form.transferButton->click();

        EXPECT_EQ(w.messages.shown, QStringList{misnamed + ":\n" +
                                                QString::fromStdString(store::ImageNameFaultText(
                                                    store::ImageNameFaultOf(name)))});
        EXPECT_TRUE(fs::is_empty(w.store));
        EXPECT_EQ(w.form.pendingList->count(), 2);
        EXPECT_TRUE(w.Idle());
    }
}

TEST(TransferTest, RefusesWhenTheDeviceHasFewerFreeBytesThanThePendingFiles) {
    struct Case {
        const char* label;
        std::int64_t freeMinusTotal;
        bool reportsSize;
        const char* message;
    };
    const Case cases[] = {
        {"free space equal to the total passes", 0, true, "Ok Done"},
        {"one byte less refuses", -1, true, "Disk Overflow !"},
        {"a volume without a size has no room", 0, false, "Disk Overflow !"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow w;
        w.List();
        w.Pend("a.iso", 1000, 1);
        w.Pend("b.iso", 3 * kBlock + 7, 2);
        w.volumes.freeBytes = 1000 + 3 * kBlock + 7 + c.freeMinusTotal;
        w.volumes.reportsSize = c.reportsSize;

        w.form.transferButton->click();

        EXPECT_EQ(w.messages.shown, QStringList{c.message});
        EXPECT_TRUE(w.Idle());
        if (c.message == std::string("Ok Done")) {
            EXPECT_EQ(FolderNames(w.store), (std::set<std::string>{"a.iso", "b.iso"}));
            EXPECT_TRUE(HoldsPattern(w.store / "b.iso", 0, 2));
        } else {
            EXPECT_TRUE(fs::is_empty(w.store));
            EXPECT_FALSE(w.form.Transfer().stop);
        }
    }
}

// What the window shows each time it re-lists the store during a run.
struct Relisting {
    QString fileCounter;
    std::uint64_t bytesBefore;
    int fileBar;
    QString partCounter;
    int rootsBefore;  // roots of the listing made before this one
};

TEST(TransferTest, WritesEveryPendingFileAsItsChainWithCountersAndBars) {
    TransferWindow w;
    w.partSize = 2 * kBlock;
    w.List();
    // A checksum before heads the panel for itself; a transfer heads it for the transfer.
    WriteText(w.store / "read.iso", "abc");
    w.List();
    const std::unique_ptr<QMenu> menu = w.form.TreeMenu(
        w.form.libraryTree->findItems("read.iso", Qt::MatchExactly | Qt::MatchRecursive).value(0));
    ASSERT_TRUE(menu);
    menu->actions().at(0)->trigger();
    ASSERT_NE(w.form.ChecksumShown(), nullptr);
    EXPECT_EQ(w.form.progressHeading->text(), "Checksum ISO file");
    fs::remove(w.store / "read.iso");
    w.List();
    const std::uint64_t sizes[] = {100000, 5 * kBlock + 11, 2 * kBlock};
    w.Pend("a.iso", sizes[0], 1);
    w.Pend("b.iso", sizes[1], 2);
    w.Pend("c.iso", sizes[2], 3);
    w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
    std::vector<Relisting> seen;
    w.volumes.onDriveTypeAsked = [&] {
        seen.push_back({w.form.imageCountLabel->text(), w.form.Transfer().bytesBefore,
                        w.form.imageGauge->progress(), w.form.partCountLabel->text(),
                        w.form.libraryTree->topLevelItemCount()});
    };

    QString heading;
    QTimer watch;
    watch.setInterval(0);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (heading.isEmpty() && !w.form.progressPanel->isHidden()) {
            heading = w.form.progressHeading->text();
        }
    });
    watch.start();
    w.form.transferButton->click();
    watch.stop();
    EXPECT_EQ(heading, "Transmit ISO file");

    ASSERT_EQ(seen.size(), 4u);  // after each file and once at the end
    const QString counters[] = {"1/3", "2/3", "3/3", "3/3"};
    const std::uint64_t before[] = {0, sizes[0], sizes[0] + sizes[1], sizes[0] + sizes[1]};
    const QString parts[] = {"1/1", "3/3", "1/1", "1/1"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].fileCounter, counters[i]);
        EXPECT_EQ(seen[i].bytesBefore, before[i]);
        EXPECT_EQ(seen[i].fileBar, 10000);
        EXPECT_EQ(seen[i].partCounter, parts[i]);
        EXPECT_EQ(seen[i].rootsBefore, static_cast<int>(i));  // each image shows at once
    }
    EXPECT_EQ(w.form.totalGauge->progress(), 10000);
    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
    EXPECT_TRUE(w.Idle());
    EXPECT_FALSE(w.form.Transfer().stop);

    EXPECT_EQ(FolderNames(w.store),
              (std::set<std::string>{"a.iso", "b.iso", "b.is1", "b.is2", "c.iso"}));
    EXPECT_TRUE(HoldsPattern(w.store / "a.iso", 0, 1));
    EXPECT_TRUE(HoldsPattern(w.store / "b.iso", 0, 2));
    EXPECT_TRUE(HoldsPattern(w.store / "b.is1", 2 * kBlock, 2));
    EXPECT_TRUE(HoldsPattern(w.store / "b.is2", 4 * kBlock, 2));
    EXPECT_EQ(fs::file_size(w.store / "b.is2"), kBlock + 11);
    EXPECT_TRUE(HoldsPattern(w.store / "c.iso", 0, 3));
    EXPECT_EQ(w.form.libraryTree->topLevelItemCount(), 3);
}

// A worker that fails ends the run: the file is named with the reason, nothing after it is
// written, and no "Ok Done" follows.
TEST(TransferTest, AFailingWorkerEndsTheRunWithTheFileAndTheReason) {
    struct Case {
        const char* label;
        std::function<QString(TransferWindow&)> secondEntry;  // makes the failing entry
        std::string reason;
        // Done once the failing entry is being written, to it on the PC.
        std::function<void(const fs::path&)> whileCopied = {};
    };
    const Case cases[] = {
        {"pending file removed before the click",
         [](TransferWindow& w) {
             const QString entry = w.Pend("b.iso", 5000, 2);
             fs::remove(w.pc / "b.iso");
             return entry;
         },
         MissingFileReason()},
        {"a folder holds the stored name",
         [](TransferWindow& w) {
             fs::create_directory(w.store / "b.iso");
             return w.Pend("b.iso", 5000, 2);
         },
         "which is not a file"},
        {"the source is the stored file itself",
         [](TransferWindow& w) {
             WritePatternFile(w.store / "b.iso", 5000, 2);
             return w.PendPath(w.store / "b.iso");
         },
         "the source is the stored file"},
        // As a download finishing does: in place, its size kept. Sparse and large, so the copy
        // is still going when it is rewritten; its times set back, so the rewrite moves them on
        // however coarse the file system's clock is.
        {"the source rewritten in place while it is copied",
         [](TransferWindow& w) {
             MakeSparseFile(w.pc / "b.iso", 1ULL << 30);
             fs::last_write_time(w.pc / "b.iso",
                                 fs::last_write_time(w.pc / "b.iso") - std::chrono::hours(1));
             WritePatternFile(w.store / "b.iso", 5000, 9);  // stored before, to stay
             return w.PendPath(w.pc / "b.iso");
         },
         "changed while being copied",
         [](const fs::path& source) {
             MarkByte(source, 0, 'Z');
             MarkByte(source, fs::file_size(source) - 1, 'Z');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow w;
        w.List();
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        w.Pend("a.iso", 3000, 1);
        const QString failing = c.secondEntry(w);
        w.Pend("c.iso", 3000, 3);

        bool meddled = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!c.whileCopied || meddled || w.form.imageCountLabel->text() != "2/3" ||
                w.form.imageGauge->progress() == 0) {
                return;
            }
            meddled = true;
            c.whileCopied(w.pc / "b.iso");
        });
        watch.start();
        w.form.transferButton->click();
        watch.stop();
        EXPECT_EQ(meddled, static_cast<bool>(c.whileCopied));

        ASSERT_EQ(w.messages.shown.size(), 1);
        const QString message = w.messages.shown.first();
        EXPECT_TRUE(message.startsWith(failing + " was not stored:\n")) << message.toStdString();
        EXPECT_TRUE(message.contains("b.iso: ")) << message.toStdString();
        EXPECT_TRUE(message.contains(QString::fromStdString(c.reason))) << message.toStdString();
        // The store's refusals (a name taken, the source stored already) are failures too.
        ASSERT_EQ(w.messages.boxes.size(), 1u);
        EXPECT_EQ(w.messages.boxes[0].icon, app::MessageIcon::Critical);
        EXPECT_TRUE(w.Idle());
        EXPECT_TRUE(HoldsPattern(w.store / "a.iso", 0, 1));
        EXPECT_FALSE(fs::exists(w.store / "c.iso"));
        if (c.whileCopied) {
            EXPECT_EQ(fs::file_size(w.store / "b.iso"), 5000u);
            EXPECT_TRUE(HoldsPattern(w.store / "b.iso", 0, 9));
        }
        // The tree was re-listed after the failure.
        EXPECT_FALSE(w.form.libraryTree->findItems("a.iso", Qt::MatchExactly).isEmpty());
    }
    {
        SCOPED_TRACE("a stored source stays intact");
        TransferWindow w;
        w.List();
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        WritePatternFile(w.store / "b.iso", 3 * kBlock, 2);
        w.PendPath(w.store / "b.iso");
        w.form.transferButton->click();
        EXPECT_EQ(fs::file_size(w.store / "b.iso"), 3 * kBlock);
        EXPECT_TRUE(HoldsPattern(w.store / "b.iso", 0, 2));
    }
}

// An image beyond 24 stored files is refused before anything of it is written; the run goes on
// and does not end in "Ok Done".
TEST(TransferTest, AnImageLargerThanTwentyFourPartsIsRefusedAndTheRunGoesOn) {
    struct Case {
        const char* label;
        std::uint64_t partSize;
        std::uint64_t size;
        bool refused;
        // The device's free bytes: one too large is never written, so it asks no room.
        std::uint64_t free = std::numeric_limits<std::uint64_t>::max();
    };
    const Case cases[] = {
        {"24 parts fit", kBlock, 24 * kBlock, false},
        {"one byte more is refused", kBlock, 24 * kBlock + 1, true},
        {"the device's own part size", store::PartSize, store::MaxImageSize() + 1, true},
        {"refused as too large whatever the room", store::PartSize, store::MaxImageSize() + 1, true,
         6000},
        {"named as too large beside a room too small for the others", store::PartSize,
         store::MaxImageSize() + 1, true, 5999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow w;
        w.partSize = c.partSize;
        w.List();
        w.volumes.freeBytes = c.free;
        w.Pend("a.iso", 3000, 1);
        MakeSparseFile(w.pc / "big.iso", c.size);
        const QString big = w.PendPath(w.pc / "big.iso");
        w.Pend("c.iso", 3000, 3);

        w.form.transferButton->click();

        if (c.free < 6000) {
            EXPECT_EQ(w.messages.shown, QStringList{"Disk Overflow !"});
            ASSERT_EQ(w.messages.boxes.size(), 1u);
            EXPECT_TRUE(
                w.messages.boxes[0].detail.contains("Room needed: " + app::SizeText(6000) + "\n"))
                << w.messages.boxes[0].detail.toStdString();
            EXPECT_TRUE(w.messages.boxes[0].detail.contains(
                big + ":\n" + QString::fromStdString(store::TooLargeDetail(c.partSize))))
                << w.messages.boxes[0].detail.toStdString();
            EXPECT_TRUE(fs::is_empty(w.store));
            EXPECT_TRUE(w.Idle());
            continue;
        }
        std::set<std::string> bigFiles;
        for (const std::string& name : FolderNames(w.store)) {
            if (name.starts_with("big.")) {
                bigFiles.insert(name);
            }
        }
        if (c.refused) {
            EXPECT_EQ(w.messages.shown,
                      QStringList{big + ":\n" +
                                  QString::fromStdString(store::TooLargeDetail(c.partSize))});
            EXPECT_TRUE(bigFiles.empty());
        } else {
            EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
            EXPECT_EQ(bigFiles.size(), 24u);
            EXPECT_TRUE(bigFiles.contains("big.isn"));
        }
        EXPECT_TRUE(HoldsPattern(w.store / "a.iso", 0, 1));
        EXPECT_TRUE(HoldsPattern(w.store / "c.iso", 0, 3));
        EXPECT_TRUE(w.Idle());
    }
}

// Cancel, or closing the window, while the second of three images is being written: the first
// stays, nothing of the second and third remains, and there is no "Ok Done".
TEST(TransferTest, CancelOrClosingStopsTheImageInProgressAndKeepsFinishedOnes) {
    for (const WindowStop& c : CancelOrClose()) {
        SCOPED_TRACE(c.label);
        TransferWindow w;
        w.form.show();
        w.List();
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        w.Pend("a.iso", 3000, 1);
        // Far more than is written before the stop lands; sparse, so it costs no disk.
        MakeSparseFile(w.pc / "b.iso", 1ULL << 30);
        w.PendPath(w.pc / "b.iso");
        w.Pend("c.iso", 3000, 3);
        // Gone before its turn: after a stop it must pass without an error box.
        fs::remove(w.pc / "c.iso");

        bool stopped = false;
        QTimer watch;
        watch.setInterval(0);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (stopped || w.form.imageCountLabel->text() != "2/3" ||
                w.form.imageGauge->progress() == 0) {
                return;
            }
            stopped = true;
            c.stop(w.form);
            // The run is still on the stack: a second transfer or a reorder cannot start.
            w.form.transferButton->click();
            w.form.sortButton->click();
        });
        watch.start();

        w.form.transferButton->click();
        watch.stop();

        EXPECT_TRUE(stopped);
        EXPECT_TRUE(w.form.Transfer().stop);
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_EQ(FolderNames(w.store), std::set<std::string>{"a.iso"});
        EXPECT_TRUE(HoldsPattern(w.store / "a.iso", 0, 1));
        EXPECT_TRUE(w.Idle());
        EXPECT_EQ(TreeLines(*w.form.libraryTree), QStringList{"a.iso"});
    }
}

#ifndef _WIN32
// A transfer killed once its first stored file was flushed, left as an unplug or a crash leaves
// it: the file and the record of what was flushed.
void KillTransferAfterItsFirstFile(const fs::path& source, const fs::path& store,
                                   std::uint64_t partSize) {
    struct KillAfterFirstFile : store::WriteObserver {
        void FileBegun(int counter) override {
            if (counter == 2) {
                ::raise(SIGKILL);
            }
        }
    };
    const pid_t child = ::fork();
    if (child == 0) {
        KillAfterFirstFile observer;
        store::WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = partSize;
        (void)store::WriteImage(request, observer);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
}

ino_t InodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::vector<store::InterruptedRun> RunsIn(const fs::path& store, std::uint64_t partSize) {
    return store::InterruptedRuns(store, platform::ReadFolder(store).value(), partSize);
}

// ">>>" of a file whose transfer was cut short asks whether to go on from what the device holds:
// Yes writes only what is missing, No starts over; a file that changed since is asked about
// starting over, and No leaves it out with the kept files untouched. The image is the file's.
TEST(TransferTest, OffersToContinueAnInterruptedTransfer) {
    struct Case {
        const char* label;
        bool changed;  // the file was rewritten since the interrupted run
        bool answer;
        QString question;
        bool stored;
        bool firstFileKept;  // the stored file the interrupted run flushed is the image's own
    };
    const QString proceed =
        "Continue the interrupted transfer of m.iso (1 of 3 parts already on "
        "the device)?";
    const QString over =
        "An interrupted transfer of m.iso on the device was of another file, or "
        "of this one before it changed. Start it over?";
    const Case cases[] = {
        {"the same file, continued", false, true, proceed, true, true},
        {"the same file, started over", false, false, proceed, true, false},
        {"a changed file, started over", true, true, over, true, false},
        {"a changed file, left out", true, false, over, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TransferWindow w;
        w.partSize = 2 * kBlock;
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        w.List();
        WritePatternFile(w.pc / "m.iso", 5 * kBlock + 7, 4);
        fs::create_directories(w.store);
        KillTransferAfterItsFirstFile(w.pc / "m.iso", w.store, w.partSize);
        ino_t flushed = 0;
        for (const auto& entry : fs::directory_iterator(w.store)) {
            const auto file = store::ParseTransferFileName(entry.path().filename().string());
            if (file && file->kind == store::TransferFileKind::Temp && file->position == 1) {
                // A second name holds the file's inode, so that a file made anew cannot take it.
                fs::create_hard_link(entry.path(), w.pc / "flushed");
                flushed = InodeOf(entry.path());
            }
        }
        ASSERT_NE(flushed, 0u);
        if (c.changed) {
            fs::last_write_time(w.pc / "m.iso",
                                fs::last_write_time(w.pc / "m.iso") - std::chrono::hours(1));
            MarkByte(w.pc / "m.iso", 1, 'Q');
        }
        w.List();
        w.PendPath(w.pc / "m.iso");
        w.messages.answerYes = c.answer;

        w.form.transferButton->click();

        ASSERT_FALSE(w.messages.shown.isEmpty());
        EXPECT_EQ(w.messages.shown.front(), c.question);
        if (!c.stored) {
            EXPECT_EQ(w.messages.shown.back(),
                      "Not stored, the image on the device was kept:\nm.iso");
            EXPECT_FALSE(fs::exists(w.store / "m.iso"));
            EXPECT_EQ(RunsIn(w.store, w.partSize).size(), 1u);
            // The tree shows the kept transfer under the image's name; deleting it removes what
            // it left on the device.
            QTreeWidgetItem* node = w.form.libraryTree
                                        ->findItems(
                                            "interrupted transfer: 1 of 3 parts on the "
                                            "device",
                                            Qt::MatchStartsWith | Qt::MatchRecursive)
                                        .value(0);
            ASSERT_NE(node, nullptr);
            ASSERT_NE(node->parent(), nullptr);
            EXPECT_EQ(node->parent()->text(0), "m.iso");
            w.form.libraryTree->setCurrentItem(node);
            w.messages.answerYes = true;
            QTest::keyClick(w.form.libraryTree, Qt::Key_Delete);
            EXPECT_EQ(w.messages.shown.back(), "Do you want to delete\rm.iso ?");
            EXPECT_TRUE(RunsIn(w.store, w.partSize).empty());
            for (const auto& entry : fs::directory_iterator(w.store)) {
                const auto file = store::ParseTransferFileName(entry.path().filename().string());
                EXPECT_FALSE(file && (file->kind == store::TransferFileKind::Temp ||
                                      file->kind == store::TransferFileKind::Resume))
                    << entry.path();
            }
            EXPECT_TRUE(w.form.libraryTree->findItems("m.iso", Qt::MatchExactly).isEmpty());
            continue;
        }
        EXPECT_EQ(w.messages.shown.back(), "Ok Done");
        EXPECT_EQ(
            ReadText(w.store / "m.iso") + ReadText(w.store / "m.is1") + ReadText(w.store / "m.is2"),
            ReadText(w.pc / "m.iso"));
        EXPECT_EQ(InodeOf(w.store / "m.iso") == flushed, c.firstFileKept);
        EXPECT_TRUE(RunsIn(w.store, w.partSize).empty());
        EXPECT_TRUE(w.Idle());
    }
}
#endif

// ">>>" checks a file against the checksum file beside it, as put does: a damaged download is
// stored only when the person says so, and the question's default is No.
TEST(TransferTest, AsksBeforeStoringADamagedDownload) {
    for (const bool anyway : {false, true}) {
        SCOPED_TRACE(anyway ? "stored all the same" : "left out");
        TransferWindow w;
        w.volumes.freeBytes = std::numeric_limits<std::uint64_t>::max();
        w.List();
        const QString entry = w.Pend("d.iso", 1000, 5);
        WriteText(w.pc / "SHA256SUMS", std::string(64, '0') + "  d.iso\n");
        w.messages.answerYes = anyway;

        w.form.transferButton->click();

        ASSERT_FALSE(w.messages.shown.isEmpty());
        EXPECT_TRUE(w.messages.shown.front().startsWith("The download " + entry +
                                                        " is damaged: its SHA-256 is "))
            << w.messages.shown.front().toStdString();
        EXPECT_TRUE(
            w.messages.shown.front().endsWith(" gives " + QString(64, '0') + ". Store it anyway?"));
        EXPECT_EQ(fs::exists(w.store / "d.iso"), anyway);
        EXPECT_EQ(w.messages.shown.back(),
                  anyway ? "Ok Done" : "Not stored, the image on the device was kept:\nd.iso");
    }
}

}  // namespace
}  // namespace tessaly::test
