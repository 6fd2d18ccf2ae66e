#include <QRegularExpression>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "device_window.h"
#include "in_process.h"
#include "support/fat32_volume.h"

// The window's "Sort" and the command line's `sort` run the store's one sort: over the same
// store, in the same order, they leave the same folder and say they wrote as many files and
// brought back the same ones.
namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Two stores alike, each holding what an interrupted sort left in its temporary folder.
void MakeStore(const fs::path& store, const std::string& stranded) {
    fs::create_directories(store / ".iso_temp");
    for (const char* name : {"a.iso", "notes.txt", "c.is1", "b.iso", "a.is1", "c.iso", "c.is2"}) {
        WriteText(store / name, name);
    }
    WriteText(store / ".iso_temp" / stranded, stranded);
}

// The entries of a folder but notes.txt, which is no image and is not moved.
std::vector<std::string> Sorted(const fs::path& store) {
    std::vector<std::string> names = FolderOrder(store);
    std::erase(names, std::string("notes.txt"));
    return names;
}

// The first number in a text, or -1.
int FirstNumber(const QString& text) {
    const auto match = QRegularExpression(QStringLiteral("(\\d+) files")).match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST(SortAgreementTest, TheWindowAndTheCommandLineLeaveTheSameStore) {
    struct Row {
        const char* viewOrder;  // the window's view order; none: the listing's
        cli::SortOrder order;
        // Brought back by the sort, so the window's tree never showed it: it follows the shown
        // entries there, and its name puts it last in the command line's order too.
        const char* stranded;
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {nullptr,
         cli::SortOrder::Listing,
         "left.iso",
         {"a.iso", "a.is1", "b.iso", "c.iso", "c.is1", "c.is2", "left.iso"}},
        {"Name - Ascending",
         cli::SortOrder::Ascending,
         "zz.iso",
         {"a.iso", "a.is1", "b.iso", "c.iso", "c.is1", "c.is2", "zz.iso"}},
        {"Name - Descending",
         cli::SortOrder::Descending,
         "0.iso",
         {"c.iso", "c.is2", "c.is1", "b.iso", "a.iso", "a.is1", "0.iso"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stranded);
        TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
        const fs::path windowDevice = volume->root() / "window";
        const fs::path cliDevice = volume->root() / "cli";
        MakeStore(windowDevice / "_iso", row.stranded);
        MakeStore(cliDevice / "_iso", row.stranded);

        DeviceWindow w(windowDevice);
        w.List();
        if (row.viewOrder != nullptr) {
            ChooseViewOrder(w, row.viewOrder);
        }
        w.form.sortButton->click();
        const CliRun run = RunInProcess([&](const cli::Context& context) {
            return cli::RunSort(context, {cliDevice, row.order});
        });

        EXPECT_EQ(Sorted(w.store), row.expected);
        EXPECT_EQ(Sorted(cliDevice / "_iso"), row.expected);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        ASSERT_EQ(w.messages.boxes.size(), 1u);
        EXPECT_EQ(w.messages.shown, QStringList{"Sort OK"});
        const QString detail = w.messages.boxes[0].detail;
        EXPECT_EQ(FirstNumber(detail), FirstNumber(QString::fromStdString(run.out)))
            << detail.toStdString() << " | " << run.out;
        EXPECT_EQ(FirstNumber(detail), static_cast<int>(row.expected.size()));
        EXPECT_TRUE(detail.contains(QStringLiteral("moved back into the store:\n") + row.stranded))
            << detail.toStdString();
        EXPECT_NE(run.out.find(std::string("moved back from an interrupted sort: ") + row.stranded),
                  std::string::npos)
            << run.out;
        EXPECT_FALSE(fs::exists(w.store / ".iso_temp"));
        EXPECT_FALSE(fs::exists(cliDevice / "_iso" / ".iso_temp"));
    }
}

}  // namespace
}  // namespace tessaly::test
