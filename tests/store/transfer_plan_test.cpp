#include "store/transfer_plan.h"

#include "store/copy_back_plan.h"
#include "store/join.h"
#include "store/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPart = 100;

// One rule for the window and the command line: the room counts every file, those too large for a
// chain too; two names that FAT takes for one are found whatever their folders; a file that cannot
// be measured counts nothing and says why.
TEST(TransferPlanTest, RoomPartsAndNamesOfARun) {
    struct Source {
        const char* folder;
        const char* name;
        std::uint64_t size;  // a folder of this name instead when 0
    };
    struct Case {
        const char* label;
        std::vector<Source> sources;
        std::vector<int> parts;
        std::vector<bool> tooLarge;
        std::uint64_t room;
        std::optional<std::pair<std::size_t, std::size_t>> sameName;
    };
    const std::uint64_t max = MaxImageSize(kPart);
    const std::vector<Case> cases = {
        {"one file", {{"a", "m.iso", 250}}, {3}, {false}, 250, std::nullopt},
        {"too large asks no room: it is never written",
         {{"a", "huge.iso", max + 1}, {"a", "m.iso", 1}},
         {MaxStoredFiles + 1, 1},
         {true, false},
         1,
         std::nullopt},
        {"exactly a chain's worth fits", {{"a", "m.iso", max}}, {MaxStoredFiles}, {false}, max, {}},
        {"one name in two folders, letter case aside",
         {{"a", "Movie.iso", 10}, {"a", "b.iso", 10}, {"b", "MOVIE.ISO", 10}},
         {1, 1, 1},
         {false, false, false},
         30,
         std::pair<std::size_t, std::size_t>(0, 2)},
        {"names beyond A to Z keep their case",
         {{"a", "\xC3\xA9t\xC3\xA9.iso", 10}, {"b", "\xC3\x89t\xC3\xA9.iso", 10}},
         {1, 1},
         {false, false},
         20,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        std::vector<fs::path> paths;
        for (const auto& source : c.sources) {
            fs::create_directories(dir / source.folder);
            // UTF-8 names, whatever the system's narrow encoding.
            paths.push_back(dir / source.folder / platform::PathFromUtf8(source.name));
            test::MakeSparseFile(paths.back(), source.size);
        }
        const TransferPlan plan = PlanTransfer(paths, kPart);
        ASSERT_EQ(plan.sources.size(), c.sources.size());
        std::uint64_t total = 0;
        for (const auto& source : c.sources) {
            total += source.size;
        }
        EXPECT_EQ(plan.totalSize, total);
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            EXPECT_EQ(plan.sources[i].name, c.sources[i].name);
            EXPECT_EQ(plan.sources[i].size, c.sources[i].size);
            EXPECT_EQ(plan.sources[i].parts, c.parts[i]) << i;
            EXPECT_EQ(plan.sources[i].tooLarge, c.tooLarge[i]) << i;
        }
        EXPECT_EQ(plan.roomNeeded, c.room);
        EXPECT_EQ(plan.sameName, c.sameName);
        EXPECT_EQ(plan.Unmeasured(), nullptr);
        EXPECT_TRUE(plan.FitsIn(c.room));
        EXPECT_FALSE(plan.FitsIn(c.room - 1));
        EXPECT_FALSE(plan.FitsIn(std::nullopt));
        // What each front end words: the room needed exactly, one byte short, nothing reported.
        EXPECT_EQ(plan.RoomIn(c.room), Room::Enough);
        EXPECT_EQ(plan.RoomIn(c.room - 1), Room::TooLittle);
        EXPECT_EQ(plan.RoomIn(std::nullopt), Room::Unreported);
    }
}

TEST(TransferPlanTest, AFileThatCannotBeMeasuredCountsNothingAndSaysWhy) {
    test::TempDir dir;
    test::MakeSparseFile(dir / "a.iso", 40);
    fs::create_directories(dir / "folder.iso");
    const TransferPlan plan =
        PlanTransfer({dir / "a.iso", dir / "missing.iso", dir / "folder.iso"}, kPart);
    EXPECT_EQ(plan.roomNeeded, 40u);
    ASSERT_NE(plan.Unmeasured(), nullptr);
    EXPECT_EQ(plan.Unmeasured()->name, "missing.iso");
    EXPECT_TRUE(plan.sources[2].error.has_value());
    EXPECT_EQ(plan.sources[1].parts, 1);
}

}  // namespace
}  // namespace tessaly::store

namespace tessaly::store {
namespace {

// A copy-back copies the complete images only: the others are left out and need no room, a name
// of no image is said as such, and each image comes as the status rule describes it.
TEST(CopyBackPlanTest, CopiesCompleteImagesAndCountsOnlyTheirRoom) {
    test::TempDir dir;
    const fs::path store = dir / "_iso";
    fs::create_directory(store);
    test::WritePatternFile(store / "whole.iso", kPart);  // own file full, one part after it
    test::WritePatternFile(store / "whole.is1", 30);
    test::WritePatternFile(store / "short.iso", kPart - 1);  // a short file before the last
    test::WritePatternFile(store / "short.is1", 5);
    test::WritePatternFile(store / "single.iso", 7);

    const CopyBackPlan plan = PlanCopyBack(Store(dir.path(), kPart),
                                           {"whole.iso", "short.iso", "none.iso", "single.iso"});

    struct Row {
        const char* name;
        bool found;
        bool copied;
    };
    const Row rows[] = {{"whole.iso", true, true},
                        {"short.iso", true, false},
                        {"none.iso", false, false},
                        {"single.iso", true, true}};
    ASSERT_EQ(plan.images.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        const PlannedImage& planned = plan.images[i];
        EXPECT_EQ(planned.name, rows[i].name);
        EXPECT_FALSE(planned.error);
        EXPECT_EQ(planned.image.has_value(), rows[i].found);
        EXPECT_EQ(planned.Copied(), rows[i].copied);
    }
    EXPECT_EQ(plan.images[1].image->status, ImageStatus::Incomplete);
    EXPECT_EQ(plan.roomNeeded, kPart + 30 + 7);
    EXPECT_TRUE(plan.FitsIn(kPart + 37));
    EXPECT_FALSE(plan.FitsIn(kPart + 36));
    EXPECT_FALSE(plan.FitsIn(std::nullopt));
}

// What the plan says of an image it leaves out is what the join says when it comes to it: the
// same file, words and kind.
TEST(CopyBackPlanTest, AnImageLeftOutIsSaidInTheJoinsWords) {
    test::TempDir dir;
    const fs::path store = dir / "_iso";
    fs::create_directory(store);
    test::WritePatternFile(store / "short.iso", kPart - 1);
    test::WritePatternFile(store / "short.is1", 5);
    const Store device(dir.path(), kPart);
    const CopyBackPlan plan = PlanCopyBack(device, {"short.iso", "none.iso"});
    ASSERT_EQ(plan.images.size(), 2u);
    for (const PlannedImage& planned : plan.images) {
        SCOPED_TRACE(planned.name);
        ASSERT_FALSE(planned.Copied());
        JoinObserver quiet;
        const JoinResult joined = device.Join(planned.name, dir / "back.iso", quiet, nullptr);
        ASSERT_EQ(joined.outcome, JoinOutcome::Incomplete);
        ASSERT_TRUE(joined.error);
        const Error said = planned.NotCopiedError();
        EXPECT_EQ(said.Message(), joined.error->Message());
        EXPECT_EQ(said.kind, joined.error->kind);
        EXPECT_FALSE(fs::exists(dir / "back.iso"));
    }
}

// A store that cannot be read gives each name the error, never "no such image".
TEST(CopyBackPlanTest, AnUnreadableStoreIsAnErrorForEachName) {
    test::TempDir dir;
    test::WriteText(dir / "_iso", "a file where the store folder should be");
    const CopyBackPlan plan = PlanCopyBack(Store(dir.path(), kPart), {"a.iso"});
    ASSERT_EQ(plan.images.size(), 1u);
    ASSERT_TRUE(plan.images[0].error);
    EXPECT_EQ(plan.images[0].error->kind, ErrorKind::NotAFolder);
    EXPECT_FALSE(plan.images[0].Copied());
    EXPECT_EQ(plan.roomNeeded, 0u);
}

}  // namespace
}  // namespace tessaly::store
