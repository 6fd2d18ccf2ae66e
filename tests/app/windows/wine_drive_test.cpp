// The window on Windows over a real drive letter: the drive list, ">>>", the tree and "<<<" go
// through the Windows parts of the platform layer (GetDriveTypeW, GetDiskFreeSpaceExW, wide file
// names), not through fakes. Only the person is played by the test: its dialogs and message
// boxes. The drive is given by TESSALY_TEST_DRIVE ("T:\"), a fixed drive whose root is an empty
// folder, and the PC side by TESSALY_TEST_PC, a folder on another drive; round-trip-under-wine
// maps both through Wine's dosdevices.
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

#include "app/main_window.h"
#include "app/system_seams.h"
#include "fakes.h"
#include "platform/paths.h"
#include "store/split_writer.h"
#include "support/temp_dir.h"

// Failure messages show texts as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

QString Given(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? QString() : QString::fromUtf8(value);
}

fs::path PathOf(const QString& text) {
    return platform::PathFromUtf8(text.toStdString());
}

QString TextOf(const fs::path& path) {
    return QString::fromStdString(platform::Utf8FromPath(path));
}

// Each image of the tree with its part nodes in their order. The images' own order is the
// directory order of the folder behind the drive, which a Linux file system does not keep.
std::map<QString, QStringList> TreeImages(const QTreeWidget& tree) {
    std::map<QString, QStringList> images;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* root = tree.topLevelItem(i);
        QStringList& parts = images[root->text(0)];
        for (int j = 0; j < root->childCount(); ++j) {
            parts << root->child(j)->text(0);
        }
    }
    return images;
}

TEST(WineDriveTest, ImagesGoToTheDriveAndComeBackByteIdentical) {
    const QString drive = Given("TESSALY_TEST_DRIVE");
    const QString pcText = Given("TESSALY_TEST_PC");
    ASSERT_FALSE(drive.isEmpty()) << "TESSALY_TEST_DRIVE names the device drive, as T:\\";
    ASSERT_FALSE(pcText.isEmpty()) << "TESSALY_TEST_PC names the folder of the PC side";
    const fs::path pc = PathOf(pcText);
    const fs::path back = pc / "back";
    fs::create_directories(back);

    // A part of 1 MiB instead of 4 GiB - 1 MiB, so that an image of a few MiB is split.
    constexpr std::uint64_t kPart = std::uint64_t{1} << 20;
    struct Source {
        const char* name;
        std::uint64_t size;
    };
    const Source sources[] = {
        {"Ünïcödé 日本.iso", 3 * kPart + 12345},  // four stored files
        {"small.iso", 1000},
    };
    for (unsigned i = 0; i < std::size(sources); ++i) {
        WritePatternFile(pc / platform::PathFromUtf8(sources[i].name), sources[i].size, i + 1);
    }

    FakeDialogs dialogs;
    FakeMessages messages;
    app::SystemVolumes volumes;
    MainWindow form(dialogs, messages, volumes,
                    [](const std::filesystem::path& root) { return store::Store(root, kPart); });

    // The drive list is the system's fixed drives, the mapped one among them.
    form.refreshButton->click();
    const int index = form.driveBox->findText(drive);
    ASSERT_GE(index, 0) << "the drive list has no " << drive.toStdString();
    form.driveBox->setCurrentIndex(index);
    form.DriveChosen();
    EXPECT_EQ(form.libraryTree->topLevelItemCount(), 0);
    EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join(" | ").toStdString();

    // ">>>" of the files picked in the ISO dialog, one at a time as the window takes them.
    for (const Source& source : sources) {
        dialogs.isoFiles.push_back({TextOf(pc / platform::PathFromUtf8(source.name))});
        form.addImageButton->click();
    }
    ASSERT_EQ(form.pendingList->count(), 2);
    form.transferButton->click();
    ASSERT_EQ(messages.shown, QStringList{"Ok Done"});
    messages.shown.clear();

    // The stored files on the drive, and the tree that lists them in directory order.
    const fs::path store = PathOf(drive) / "_iso";
    const QString big = QString::fromUtf8(sources[0].name);
    const QString stem = big.chopped(4);
    const std::map<QString, QStringList> expected = {
        {big, {stem + ".is1", stem + ".is2", stem + ".is3"}},
        {"small.iso", {}},
    };
    EXPECT_EQ(TreeImages(*form.libraryTree), expected);
    for (const char* suffix : {".iso", ".is1", ".is2", ".is3"}) {
        EXPECT_TRUE(fs::is_regular_file(PathOf(drive + "_iso\\" + stem + suffix)))
            << (stem + suffix).toStdString();
    }
    EXPECT_EQ(fs::file_size(store / "small.iso"), 1000u);

    // "<<<" of both images into the source folder.
    form.sourceFolderEdit->setText(TextOf(back));
    for (int i = 0; i < form.libraryTree->topLevelItemCount(); ++i) {
        form.libraryTree->topLevelItem(i)->setCheckState(0, Qt::Checked);
    }
    form.copyBackButton->click();
    EXPECT_EQ(messages.shown, QStringList{"Ok Done"});
    for (const Source& source : sources) {
        const fs::path name = platform::PathFromUtf8(source.name);
        ASSERT_TRUE(fs::exists(back / name)) << source.name;
        EXPECT_EQ(fs::file_size(back / name), source.size) << source.name;
        EXPECT_EQ(Digest(back / name), Digest(pc / name)) << source.name;
    }
}

}  // namespace
}  // namespace tessaly::test
