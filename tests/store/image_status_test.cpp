/*
 * Checks how StatusOf rates an image from the names and sizes of its files alone, so no folder is
 * created. A table of short chains covers sizes around the part limit, gaps, foreign names and
 * missing sizes. One long chain then runs through the digit and letter suffixes, first intact and
 * then with one name spoiled.
 */
#include "store/image_status.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaly::store {
namespace {

// Files of a small part size stand for a real chain; the status rules do not depend on the size.
TEST(ImageStatusTest, CompleteOnlyForAWholeChain) {
    constexpr std::uint64_t P = 10;
    struct Case {
        const char* label;
        // A size of nullopt means it could not be measured and gives Unreadable, while 0 is a real
        // size and can be Complete.
        std::vector<StoredFileInfo> files;
        ImageStatus expected;
    };
    // Files before the last hold exactly P bytes and the last at most P, judged by suffix, not
    // list position: sizes 10, 3, 10 pass because m.is1 precedes m.is2, giving 10, 10, 3.
    const Case cases[] = {
        {"one file", {{"m.iso", 7}}, ImageStatus::Complete},
        {"empty image", {{"m.iso", 0}}, ImageStatus::Complete},
        {"exactly one part", {{"m.iso", P}}, ImageStatus::Complete},
        {"own file too large", {{"m.iso", P + 1}}, ImageStatus::Incomplete},
        {"two files", {{"m.iso", P}, {"m.is1", 1}}, ImageStatus::Complete},
        {"parts in folder order",
         {{"m.iso", P}, {"m.is2", 3}, {"m.is1", P}},
         ImageStatus::Complete},
        {"gap", {{"m.iso", P}, {"m.is2", 3}}, ImageStatus::Incomplete},
        {"short file before the last", {{"m.iso", P - 1}, {"m.is1", 3}}, ImageStatus::Incomplete},
        {"last part too large", {{"m.iso", P}, {"m.is1", P + 1}}, ImageStatus::Incomplete},
        {"name outside the chain", {{"m.iso", P}, {"m.isz", 3}}, ImageStatus::Incomplete},
        {"suffix in the wrong case", {{"m.iso", P}, {"m.IS1", 3}}, ImageStatus::Incomplete},
        {"unmeasurable part", {{"m.iso", P}, {"m.is1", std::nullopt}}, ImageStatus::Unreadable},
        {"unmeasurable own file", {{"m.iso", std::nullopt}}, ImageStatus::Unreadable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StatusOf("m.iso", c.files, P), c.expected) << c.label;
    }

    // Suffixes run 1 to 9, then a to n; the next letter would give m.iso, the own file's name.
    std::vector<StoredFileInfo> full;
    for (const char* name :
         {"m.iso", "m.is1", "m.is2", "m.is3", "m.is4", "m.is5", "m.is6", "m.is7",
          "m.is8", "m.is9", "m.isa", "m.isb", "m.isc", "m.isd", "m.ise", "m.isf",
          "m.isg", "m.ish", "m.isi", "m.isj", "m.isk", "m.isl", "m.ism", "m.isn"}) {
        full.push_back({name, P});
    }
    EXPECT_EQ(StatusOf("m.iso", full, P), ImageStatus::Complete);
    full[9].name = "m.is:";  // the index after 9 is 49 ("a"), never 10
    EXPECT_EQ(StatusOf("m.iso", full, P), ImageStatus::Incomplete);
}

}  // namespace
}  // namespace tessaly::store
