#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "app/copy_back_action.h"
#include "copyback_window.h"
#include "store/naming.h"
#include "support/fat32_volume.h"
#include "support/window_stop_cases.h"
#ifndef _WIN32
#include "support/slow_device.h"
#endif

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kBlock = store::BlockSize;
// Chains of two and three stored files stay small with parts of two blocks.
constexpr std::uint64_t kPart = 2 * kBlock;
// A part far larger than a join copies before the window, looking on from the UI thread, can act
// on what it sees; stored as sparse files.
constexpr std::uint64_t kLargePart = 1ULL << 30;

std::vector<Qt::CheckState> Ticks(QTreeWidget& tree) {
    std::vector<Qt::CheckState> ticks;
    for (QTreeWidgetItemIterator it(&tree); *it != nullptr; ++it) {
        ticks.push_back((*it)->checkState(0));
    }
    return ticks;
}

QString Bars(const MainWindow& form) {
    return QStringLiteral("%1 %2")
        .arg(form.totalGauge->progress())
        .arg(form.imageGauge->progress());
}

// The join has copied at least a block into its partial file (a hidden file beside the target).
bool PartialHoldsABlock(const CopyBackWindow& w) {
    for (const auto& entry : fs::directory_iterator(w.back)) {
        const auto name = Utf8Of(entry.path().filename());
        std::error_code ec;
        if (name.starts_with(".tessaly-partial-") && fs::file_size(entry.path(), ec) >= kBlock) {
            return true;
        }
    }
    return false;
}

// Every stored file and its digest.
std::map<std::string, std::string> StoreDigests(const fs::path& store) {
    std::map<std::string, std::string> digests;
    for (const auto& entry : fs::directory_iterator(store)) {
        if (entry.is_regular_file()) {
            digests[Utf8Of(entry.path().filename())] = Digest(entry.path());
        }
    }
    return digests;
}

// ">>>" stores the picked files, "<<<" joins them back: the same bytes for chains of one, two
// and three stored files, names beyond ASCII included, in the order the tree shows. Exactly the
// part size needs one stored file, one byte more two.
TEST(CopyBackTest, TransferredImagesComeBackByteIdenticalInTreeOrder) {
    struct Case {
        std::string name;
        std::uint64_t size;
        int storedFiles;
        bool ticked;
    };
    const std::vector<Case> cases = {
        {"Ünïcödé Bild.iso", kPart, 1, true},
        {"日本語 image.iso", kPart + 1, 2, true},
        {"plain.ISO", 2 * kPart + 12345, 3, true},
        {"unticked.iso", 10, 1, false},
    };
    CopyBackWindow w(kPart);
    TempDir originals;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const fs::path source = originals / cases[i].name;
        WritePatternFile(source, cases[i].size, static_cast<unsigned>(i + 1));
        w.form.AddPendingEntry(PathText(source), cases[i].size);
    }
    w.form.transferButton->click();
    ASSERT_EQ(w.messages.shown, QStringList{"Ok Done"});
    w.messages.shown.clear();

    // The roots as the transfer listed them, ticked in the order the tree shows them.
    QStringList expectedParts;
    QStringList names;
    QStringList entries;
    std::set<std::string> backNames;
    ASSERT_EQ(w.form.libraryTree->topLevelItemCount(), static_cast<int>(cases.size()));
    for (int i = 0; i < w.form.libraryTree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = w.form.libraryTree->topLevelItem(i);
        const auto c = std::find_if(cases.begin(), cases.end(), [root](const Case& each) {
            return QString::fromStdString(each.name) == root->text(0);
        });
        ASSERT_NE(c, cases.end()) << root->text(0).toStdString();
        ASSERT_EQ(root->childCount(), c->storedFiles - 1) << c->name;
        if (!c->ticked) {
            continue;
        }
        root->setCheckState(0, Qt::Checked);
        for (int k = 0; k <= c->storedFiles; ++k) {
            expectedParts << QStringLiteral("%1/%2").arg(k).arg(c->storedFiles);
        }
        names << root->text(0);
        entries << PathText(w.back / PathOf(c->name));
        backNames.insert(c->name);
    }
    WriteText(w.back / PathOf(cases[1].name), "an older file of that name, replaced after a Yes");
    const auto ticks = Ticks(*w.form.libraryTree);
    // partCountLabel keeps the transfer's last text until the first image is measured.
    expectedParts.prepend(w.form.partCountLabel->text());

    QStringList parts{w.form.partCountLabel->text()};  // as the run finds it
    QStringList shownNames;
    {
        DuringRun watch(w.form, [&] {
            NoteChange(parts, w.form.partCountLabel->text());
            NoteChange(shownNames, w.form.imageNameField->text());
        });
        w.Click();
    }

    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
    EXPECT_EQ(w.messages.replaceAsked, QStringList{PathText(w.back / PathOf(cases[1].name)) +
                                                   " already exists. Replace it?"});
    for (const Case& c : cases) {
        if (c.ticked) {
            EXPECT_EQ(Digest(w.back / PathOf(c.name)), Digest(originals / c.name)) << c.name;
        }
    }
    EXPECT_EQ(w.Entries(), entries);  // the picked files gave way to the joined ones
    for (int row = 0; row < w.form.pendingList->count(); ++row) {
        EXPECT_EQ(w.MarkerOf(row), MainWindow::Marker::Under);
    }
    EXPECT_EQ(w.BackNames(), backNames);  // nothing unticked, no partial file
    EXPECT_EQ(parts, expectedParts);
    EXPECT_EQ(shownNames, names);
    EXPECT_EQ(w.form.imageCountLabel->text(), QString("3/3"));
    EXPECT_EQ(Bars(w.form), QString("10000 10000"));
    EXPECT_EQ(Ticks(*w.form.libraryTree), ticks);  // not listed again
    w.ExpectIdle();
}

// totalGauge measures the run against the room it asked for: the files the join reads, not the
// one-byte img.nfo of the same stem. imageGauge measures the image. Both truncate.
// The bars follow the bytes the device has taken, and reach the end only once the joined file is
// flushed. On a device of 30 MiB/s that is 1 MiB at a time, whether the PC's volume takes writes
// past the cache (each such write is 30 ms of the device's time; the last one goes out with the
// flush) or not (FAT: a write-back slice). Windows has only the cached route, on its own disk.
TEST(CopyBackTest, BarsShowTheRunAndTheImageTruncated) {
    for (const bool fat : {false, true}) {
        SCOPED_TRACE(fat ? "FAT" : "a volume that may take direct writes");
        constexpr std::uint64_t slice = 1ULL << 20;
        constexpr std::uint64_t part = 2 * slice;
        CopyBackWindow w(part);
        WritePatternFile(w.store / "img.iso", part);
        WritePatternFile(w.store / "img.is1", slice + 1);
        WritePatternFile(w.store / "img.nfo", 1);
        fs::create_directory(w.store / "img.dir");  // cannot be measured: adds nothing
        w.Image({"img.iso", "img.is1"}, true);
        w.volumes.room = 3 * slice + 2;

        QStringList bars;
        {
#ifndef _WIN32
            SlowDevice device(30 * slice, 0, 0, fat);
#endif
            DuringRun watch(w.form, [&] { NoteChange(bars, Bars(w.form)); });
            w.Click();
        }

        // 10000 × taken ÷ (3 slices + 1 byte), truncated: 3333.3, 6666.6, 9999.9.
        QStringList expected{"0 0", "3333 3333", "6666 6666", "9999 9999", "10000 10000"};
#ifndef _WIN32
        if (!fat && TakesDirectWrites(w.back)) {
            expected.removeAt(3);
        }
#endif
        EXPECT_EQ(bars, expected);
        EXPECT_EQ(Bars(w.form), QString("10000 10000"));
        EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
    }
}

// An empty image has nothing to measure its progress against: the bars stay at 0, never fail,
// until the image and the run are complete.
TEST(CopyBackTest, AnEmptyImageJoinsWithBarsAtZero) {
    CopyBackWindow w(kPart);
    WriteText(w.store / "empty.iso", "");
    w.Node("empty.iso", true);
    w.volumes.room = 0;

    QStringList bars;
    {
        DuringRun watch(w.form, [&] { NoteChange(bars, Bars(w.form)); });
        w.Click();
    }

    EXPECT_EQ(bars, (QStringList{"0 0", "0 10000"}));
    EXPECT_EQ(Bars(w.form), QString("10000 10000"));
    ASSERT_TRUE(fs::exists(w.back / "empty.iso"));
    EXPECT_EQ(fs::file_size(w.back / "empty.iso"), 0u);
    EXPECT_EQ(w.Entries(), QStringList{PathText(w.back / "empty.iso")});
    EXPECT_EQ(w.MarkerOf(0), MainWindow::Marker::Under);
    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
}

// Before anything is shown or written: silent returns, then the tick check. The stop flag is set
// to running in every case.
TEST(CopyBackTest, ChecksEndTheClickBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::function<void(CopyBackWindow&)> arrange;
        QStringList messages;
    };
    const Case cases[] = {
        {"no source directory",
         [](CopyBackWindow& w) {
             w.form.sourceFolderEdit->clear();
             w.Node("img.iso", true);
         },
         {}},
        {"no device drive",
         [](CopyBackWindow& w) {
             w.form.driveBox->setCurrentIndex(-1);
             w.Node("img.iso", true);
         },
         {}},
        {"empty library tree", [](CopyBackWindow&) {}, {}},
        {"nothing ticked",
         [](CopyBackWindow& w) {
             w.Image({"img.iso", "img.is1"}, false);
         },
         {"Please select an iso file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyBackWindow w(kPart);
        WritePatternFile(w.store / "img.iso", kPart);
        WritePatternFile(w.store / "img.is1", 1);
        c.arrange(w);
        w.form.AddPendingEntry("/home/ana/picked.iso", 1);
        w.form.Transfer().stop = true;

        w.Click();

        EXPECT_FALSE(w.form.Transfer().stop);
        EXPECT_EQ(w.messages.shown, c.messages);
        EXPECT_EQ(w.Entries(), QStringList{"/home/ana/picked.iso"});
        EXPECT_TRUE(w.volumes.asked.empty());
        EXPECT_TRUE(w.BackNames().empty());
        w.ExpectIdle();
    }
}

// The room asked for is the run total; equal passes. An existing target that the run would
// replace is not credited, and a volume that reports no size has no room.
TEST(CopyBackTest, DiskOverflowWhenTheSourceDirectoryVolumeHasLessRoomThanTheRun) {
    const std::uint64_t runTotal = kPart + 1;  // own file and img.is1; img.nfo is not read
    struct Case {
        std::optional<std::uint64_t> room;
        bool joins;
    };
    const Case cases[] = {{runTotal, true}, {runTotal - 1, false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room ? std::to_string(*c.room) : "no size");
        CopyBackWindow w(kPart);
        WritePatternFile(w.store / "img.iso", kPart);
        WritePatternFile(w.store / "img.is1", 1);
        WritePatternFile(w.store / "img.nfo", 5);
        w.Image({"img.iso", "img.is1"}, true);
        WritePatternFile(w.back / "img.iso", 1000, 7);
        w.form.AddPendingEntry("/home/ana/picked.iso", 1);
        w.volumes.room = c.room;

        w.Click();

        // The room is asked of the source directory; only the device's figures in the status bar
        // ask of the device, after a run.
        ASSERT_FALSE(w.volumes.asked.empty());
        EXPECT_EQ(w.volumes.asked.front(), w.back);
        for (std::size_t i = 1; i < w.volumes.asked.size(); ++i) {
            EXPECT_EQ(w.volumes.asked[i], w.device / "");
        }
        EXPECT_EQ(w.BackNames(), std::set<std::string>{"img.iso"});
        if (c.joins) {
            EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
            EXPECT_EQ(fs::file_size(w.back / "img.iso"), kPart + 1);
            EXPECT_EQ(w.Entries(), QStringList{PathText(w.back / "img.iso")});
        } else {
            EXPECT_EQ(w.messages.shown, QStringList{"Disk Overflow !"});
            EXPECT_TRUE(HoldsPattern(w.back / "img.iso", 0, 7));
            EXPECT_EQ(fs::file_size(w.back / "img.iso"), 1000u);
            EXPECT_EQ(w.Entries(), QStringList{"/home/ana/picked.iso"});
        }
        w.ExpectIdle();
    }
}

// Before a join replaces a file of the image's name in the source directory, the user is asked:
// Yes replaces it, Yes to all replaces it and every later one without asking, No keeps it and
// the run goes on without "Ok Done", Cancel ends the run there.
TEST(CopyBackTest, AsksBeforeReplacingAFileInTheSourceDirectory) {
    using app::ReplaceAnswer;
    struct Case {
        const char* label;
        std::deque<ReplaceAnswer> answers;
        QStringList asked;             // the images asked about
        std::set<std::string> joined;  // the images whose file in the source directory is new
        QStringList entries;           // the images in the pending list afterwards
        QStringList messages;
    };
    const QString kept = "Not copied back, the file in the source folder was kept:\n";
    const Case cases[] = {
        {"Yes, Yes",
         {ReplaceAnswer::Yes, ReplaceAnswer::Yes},
         {"a.iso", "c.iso"},
         {"a.iso", "b.iso", "c.iso"},
         {"a.iso", "b.iso", "c.iso"},
         {"Ok Done"}},
        {"Yes to all",
         {ReplaceAnswer::YesToAll},
         {"a.iso"},
         {"a.iso", "b.iso", "c.iso"},
         {"a.iso", "b.iso", "c.iso"},
         {"Ok Done"}},
        {"No, Yes",
         {ReplaceAnswer::No, ReplaceAnswer::Yes},
         {"a.iso", "c.iso"},
         {"b.iso", "c.iso"},
         {"b.iso", "c.iso"},
         {kept + "a.iso"}},
        {"Cancel", {ReplaceAnswer::Cancel}, {"a.iso"}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CopyBackWindow w(kPart);
        const char* const images[] = {"a.iso", "b.iso", "c.iso"};
        for (unsigned i = 0; i < 3; ++i) {
            WritePatternFile(w.store / images[i], 100, i + 1);
            w.Node(images[i], true);
        }
        WritePatternFile(w.back / "a.iso", 50, 7);
        WritePatternFile(w.back / "c.iso", 50, 7);
        w.messages.replaceAnswers = c.answers;

        w.Click();

        QStringList asked;
        QStringList entries;
        for (const QString& image : c.asked) {
            asked << PathText(w.back / image.toStdString()) + " already exists. Replace it?";
        }
        for (const QString& image : c.entries) {
            entries << PathText(w.back / image.toStdString());
        }
        EXPECT_EQ(w.messages.replaceAsked, asked);
        EXPECT_EQ(w.messages.shown, c.messages);
        EXPECT_EQ(w.Entries(), entries);
        for (unsigned i = 0; i < 3; ++i) {
            const fs::path file = w.back / images[i];
            if (c.joined.contains(images[i])) {
                EXPECT_EQ(fs::file_size(file), 100u) << images[i];
                EXPECT_TRUE(HoldsPattern(file, 0, i + 1)) << images[i];
            } else if (i != 1) {
                EXPECT_EQ(fs::file_size(file), 50u) << images[i];
                EXPECT_TRUE(HoldsPattern(file, 0, 7)) << images[i];
            } else {
                EXPECT_FALSE(fs::exists(file));
            }
        }
        w.ExpectIdle();
    }
}

// The store's plan says which images are copied: one that is not complete (here, or gone since
// the tree was drawn) is left out before its turn, with the join's words for it, without a
// question about the file of its name in the source folder, which stays as it was; the others are
// copied.
TEST(CopyBackTest, ImagesThePlanLeavesOutAreNamedWithoutAQuestion) {
    CopyBackWindow w(kPart);
    WritePatternFile(w.store / "good.iso", 100, 1);
    WritePatternFile(w.store / "short.iso", kPart - 1, 2);  // its part follows a short own file
    WritePatternFile(w.store / "short.is1", 10, 3);
    w.Node("good.iso", true);
    w.Image({"short.iso", "short.is1"}, true);
    w.Node("gone.iso", true);
    WritePatternFile(w.back / "short.iso", 50, 7);
    WritePatternFile(w.back / "gone.iso", 60, 8);
    w.volumes.room = 100;  // the room of good.iso alone

    w.Click();

    EXPECT_TRUE(w.messages.replaceAsked.isEmpty())
        << w.messages.replaceAsked.join('|').toStdString();
    ASSERT_EQ(w.messages.boxes.size(), 1u);
    const QString& message = w.messages.boxes[0].text;
    EXPECT_TRUE(message.startsWith("Not copied back, not complete on the device:\nshort.iso"))
        << message.toStdString();
    EXPECT_TRUE(message.contains("is not complete, so it was not copied")) << message.toStdString();
    EXPECT_TRUE(message.contains("gone.iso") && message.contains("is no image of the store"))
        << message.toStdString();
    EXPECT_EQ(w.Entries(), QStringList{PathText(w.back / "good.iso")});
    EXPECT_TRUE(HoldsPattern(w.back / "good.iso", 0, 1));
    EXPECT_TRUE(HoldsPattern(w.back / "short.iso", 0, 7));
    EXPECT_EQ(fs::file_size(w.back / "short.iso"), 50u);
    EXPECT_TRUE(HoldsPattern(w.back / "gone.iso", 0, 8));
    EXPECT_EQ(w.BackNames(), (std::set<std::string>{"good.iso", "short.iso", "gone.iso"}));
    w.ExpectIdle();
}

// Images whose names differ only in case, from a store that keeps case: a source folder that
// keeps case takes both; a FAT32 one would hold one file for both, so the second is not copied
// back and is named, never asked about as a file that was there, never counted as copied.
TEST(CopyBackTest, ASourceFolderThatIgnoresLetterCaseTakesOneOfTwoSpellings) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    struct Case {
        const char* label;
        bool fat;
        std::set<std::string> files;
        QStringList messages;
    };
    const Case cases[] = {
        {"a folder that keeps case", false, {"A.iso", "a.iso"}, {"Ok Done"}},
        {"a FAT32 folder",
         true,
         {"A.iso"},
         {"Not copied back, the source folder ignores letter case and an image of the same name "
          "was copied back:\na.iso (A.iso)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CopyBackWindow w(kPart);
        const fs::path folder = c.fat ? volume->root() : w.back;
        w.form.sourceFolderEdit->setText(PathText(folder));
        WritePatternFile(w.store / "A.iso", 100, 1);
        WritePatternFile(w.store / "a.iso", 200, 2);
        w.Node("A.iso", true);
        w.Node("a.iso", true);

        w.Click();

        EXPECT_TRUE(w.messages.replaceAsked.isEmpty())
            << w.messages.replaceAsked.join("|").toStdString();
        EXPECT_EQ(w.messages.shown, c.messages);
        std::set<std::string> files;
        for (const auto& name : FolderOrder(folder)) {
            files.insert(name);
        }
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(fs::file_size(folder / "A.iso"), 100u);
        EXPECT_TRUE(HoldsPattern(folder / "A.iso", 0, 1));
        EXPECT_EQ(w.Entries().size(), static_cast<qsizetype>(c.files.size()));
        w.ExpectIdle();
        for (const auto& name : c.files) {
            fs::remove(folder / name);
        }
    }
}

// A ticked part node counts but joins nothing by itself.
TEST(CopyBackTest, OnlyPartNodesTickedJoinNothingAndEndWithOkDone) {
    CopyBackWindow w(kPart);
    WritePatternFile(w.store / "img.iso", kPart);
    WritePatternFile(w.store / "img.is1", 1);
    QTreeWidgetItem* root = w.Image({"img.iso", "img.is1"}, false);
    root->child(0)->setCheckState(0, Qt::Checked);
    w.form.AddPendingEntry("/home/ana/picked.iso", 1);
    w.volumes.room = 0;

    w.Click();

    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
    EXPECT_TRUE(w.Entries().isEmpty());
    EXPECT_TRUE(w.BackNames().empty());
    EXPECT_EQ(w.form.imageCountLabel->text(), QString("1/1"));
    w.ExpectIdle();
}

// The image's root and its part node both ticked: two counted, one join; the part node sets the
// image bar back.
TEST(CopyBackTest, RootAndPartNodeTickedJoinTheImageOnce) {
    CopyBackWindow w(kPart);
    TempDir originals;
    WritePatternFile(originals / "img.iso", kPart + 1);
    QTreeWidgetItem* root = w.Image(w.Transfer(originals / "img.iso"), true);
    root->child(0)->setCheckState(0, Qt::Checked);

    QStringList counters;
    {
        DuringRun watch(w.form, [&] { NoteChange(counters, w.form.imageCountLabel->text()); });
        w.Click();
    }

    EXPECT_EQ(counters, QStringList{"1/2"});
    EXPECT_EQ(w.form.imageCountLabel->text(), QString("2/2"));
    EXPECT_EQ(w.form.imageGauge->progress(), 0);
    EXPECT_EQ(w.Entries(), QStringList{PathText(w.back / "img.iso")});
    EXPECT_EQ(Digest(w.back / "img.iso"), Digest(originals / "img.iso"));
    EXPECT_EQ(w.messages.shown, QStringList{"Ok Done"});
}

// A failed join names the file and the system's reason, leaves no partial target and ends the
// run cleanly; the image joined before keeps its file and entry.
TEST(CopyBackTest, AFailedJoinNamesTheFileAndEndsTheRunCleanly) {
    struct Case {
        const char* what;
        std::function<void(CopyBackWindow&)> arrange;
        std::function<void(CopyBackWindow&)> during;  // at every pass over pending events
        std::function<fs::path(const CopyBackWindow&)> named;
        QString reason;
        bool storeKept;
        app::MessageIcon icon;  // a warning for an image the device does not hold whole
        std::uint64_t partSize = kPart;
    };
    const auto missingPart = [](const CopyBackWindow&) { return fs::path("bad.is1"); };
    const Case cases[] = {
        {"bad.is1 missing, bad.is2 present",
         [](CopyBackWindow& w) {
             WritePatternFile(w.store / "bad.iso", kPart);
             WritePatternFile(w.store / "bad.is2", 1);
         },
         nullptr, missingPart, "follows the missing", true, app::MessageIcon::Warning},
        {"own file above the part size without parts",
         [](CopyBackWindow& w) { WritePatternFile(w.store / "bad.iso", kPart + 1); }, nullptr,
         [](const CopyBackWindow&) { return fs::path("bad.iso"); }, "more than a stored file", true,
         app::MessageIcon::Warning},
        // Far larger than what is copied before the shrink lands, as the join runs on while the
        // window looks; sparse, so it costs no disk.
        {"stored file shrinks while it is copied",
         [](CopyBackWindow& w) { MakeSparseFile(w.store / "bad.iso", w.partSize); },
         [shrunk = std::make_shared<bool>(false)](CopyBackWindow& w) {
             if (!*shrunk && w.form.imageNameField->text() == "bad.iso" && PartialHoldsABlock(w)) {
                 fs::resize_file(w.store / "bad.iso", kBlock / 2);
                 *shrunk = true;
             }
         },
         [](const CopyBackWindow& w) { return w.store / "bad.iso"; },
         "ended before its measured size", false, app::MessageIcon::Critical, kLargePart},
        {"target is the stored file through a link",
         [](CopyBackWindow& w) {
             WritePatternFile(w.store / "bad.iso", kPart);
             fs::create_symlink(w.store / "bad.iso", w.back / "bad.iso");
         },
         nullptr, [](const CopyBackWindow& w) { return w.back / "bad.iso"; }, "is the stored file",
         true, app::MessageIcon::Critical},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CopyBackWindow w(c.partSize);
        WritePatternFile(w.store / "good.iso", kBlock, 3);
        w.Node("good.iso", true);
        c.arrange(w);
        w.Node("bad.iso", true);
        const auto stored = StoreDigests(w.store);
        const auto backBefore = w.BackNames();

        {
            // Written through the cache, the partial file grows a block at a time, so the run can
            // be caught part-way through an image.
#ifndef _WIN32
            SlowDevice fatVolume(0, 0, 0, true);
#endif
            std::optional<DuringRun> watch;
            if (c.during) {
                watch.emplace([&] { c.during(w); });
            }
            w.Click();
        }

        ASSERT_EQ(w.messages.shown.size(), 1);
        const QString& message = w.messages.shown.front();
        EXPECT_TRUE(message.startsWith("bad.iso was not copied back:\n") ||
                    message.startsWith("Not copied back, not complete on the device:\nbad.iso"))
            << message.toStdString();
        EXPECT_TRUE(message.contains(PathText(c.named(w)))) << message.toStdString();
        EXPECT_TRUE(message.contains(c.reason)) << message.toStdString();
        ASSERT_EQ(w.messages.boxes.size(), 1u);
        EXPECT_EQ(w.messages.boxes[0].icon, c.icon);
        EXPECT_EQ(w.Entries(), QStringList{PathText(w.back / "good.iso")});
        EXPECT_TRUE(HoldsPattern(w.back / "good.iso", 0, 3));
        auto expected = backBefore;
        expected.insert("good.iso");
        EXPECT_EQ(w.BackNames(), expected);  // no partial target
        if (c.storeKept) {
            EXPECT_EQ(StoreDigests(w.store), stored);
        }
        w.ExpectIdle();
    }
}

// Cancel, Cancel followed by another "<<<", and closing the window all stop the run part-way
// through an image: the image under way leaves no file, the one joined before keeps its file and
// entry, and no "Ok Done" is shown.
TEST(CopyBackTest, AStopPartWayThroughAnImageLeavesNoTarget) {
    std::vector<WindowStop> cases = CancelOrClose();
    cases.push_back({"Cancel, then <<< again", [](MainWindow& f) {
                         f.cancelButton->click();
                         f.copyBackButton->click();
                     }});
    for (const WindowStop& c : cases) {
        SCOPED_TRACE(c.label);
        CopyBackWindow w(kLargePart);
        WritePatternFile(w.store / "good.iso", kBlock, 3);
        MakeSparseFile(w.store / "big.iso", kLargePart);
        WritePatternFile(w.store / "big.is1", 1);
        w.Node("good.iso", true);
        w.Image({"big.iso", "big.is1"}, true);
        w.form.show();

        bool acted = false;
        {
            DuringRun watch(w.form, [&] {
                if (!acted && w.form.imageNameField->text() == "big.iso" &&
                    w.form.partCountLabel->text() == "0/2") {
                    acted = true;
                    c.stop(w.form);
                }
            });
            w.Click();
        }

        ASSERT_TRUE(acted);
        EXPECT_TRUE(w.form.Transfer().stop);
        EXPECT_TRUE(w.messages.shown.isEmpty());
        EXPECT_EQ(w.Entries(), QStringList{PathText(w.back / "good.iso")});
        EXPECT_EQ(w.BackNames(), std::set<std::string>{"good.iso"});
        w.ExpectIdle();
    }
}

#ifndef _WIN32
// On a slow device the join spends its time waiting for the device. Those waits happen on the
// window's worker, never on the UI thread, which meanwhile shows progress and takes Cancel: the
// progress panel goes and the controls come back while the join still winds down, and a "<<<" or
// a Sort clicked then starts nothing, nor clears the stop that Cancel set.
TEST(CopyBackTest, TheJoinWaitsForTheDeviceOffTheUiThreadWhichTakesCancelMeanwhile) {
    CopyBackWindow w(kLargePart);
    WritePatternFile(w.store / "slow.iso", 8 << 20);  // two seconds of the device below
    w.Node("slow.iso", true);
    w.form.show();

    bool acted = false;
    bool idleWhileWorking = false;
    bool stopKept = false;
    SlowDevice device(4 << 20);
    {
        DuringRun watch([&] {
            if (acted || w.form.imageGauge->progress() == 0 || !w.form.Work().Running()) {
                return;
            }
            acted = true;
            w.form.cancelButton->click();
            idleWhileWorking =
                w.form.progressPanel->isHidden() && !w.form.Busy() && w.form.Work().Running();
            w.form.copyBackButton->click();
            w.form.sortButton->click();
            stopKept = w.form.Transfer().stop;
        });
        w.Click();
    }

    ASSERT_TRUE(acted);  // progress came while the worker ran
    EXPECT_TRUE(idleWhileWorking);
    EXPECT_TRUE(stopKept);
    EXPECT_GT(device.Waits(), 0);
    EXPECT_EQ(device.WaitsOn(std::this_thread::get_id()), 0);
    EXPECT_TRUE(w.messages.shown.isEmpty());
    EXPECT_TRUE(w.Entries().isEmpty());
    EXPECT_TRUE(w.BackNames().empty());
    w.ExpectIdle();
}
#endif

TEST(CopyBackTargetTest, OneSeparatorBetweenTheSourceDirectoryAndTheName) {
    struct Case {
        const char* folder;
        const char* image;
        const char* target;
    };
    // Folders as the system's folder dialog gives them.
#ifdef _WIN32
    const Case cases[] = {
        {"E:\\", "a.iso", "E:\\a.iso"},  // the drive root
        {"C:\\Users\\ana\\isos", "a.iso", "C:\\Users\\ana\\isos\\a.iso"},
        {"C:\\Users\\ana\\isos\\", "a.iso", "C:\\Users\\ana\\isos\\a.iso"},
        {"D:\\Ünï", "日本語.iso", "D:\\Ünï\\日本語.iso"},
    };
#else
    const Case cases[] = {
        {"/", "a.iso", "/a.iso"},  // the drive root
        {"/home/ana/isos", "a.iso", "/home/ana/isos/a.iso"},
        {"/home/ana/isos/", "a.iso", "/home/ana/isos/a.iso"},
        {"/media/ana/Ünï", "日本語.iso", "/media/ana/Ünï/日本語.iso"},
    };
#endif
    for (const Case& c : cases) {
        EXPECT_EQ(
            Utf8Of(app::CopyBackTarget(QString::fromUtf8(c.folder), QString::fromUtf8(c.image))),
            c.target)
            << c.folder;
    }
}

}  // namespace
}  // namespace tessaly::test
