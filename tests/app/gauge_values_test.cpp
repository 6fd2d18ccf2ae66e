#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "app/gauge.h"
#include "store/naming.h"

namespace tessaly::app {
namespace {

using store::BlockSize;
using store::PartSize;

// The run of the worked example: A of 3 000 000 000 bytes, then B of 10 000 000 000 bytes in
// three stored files, checked against the block sequence the writer follows.
TEST(ProgressOfTest, ReproducesTheWorkedExampleOfImageB) {
    const std::uint64_t before = 3000000000ULL;
    const std::uint64_t size = 10000000000ULL;
    const std::uint64_t grand = before + size;
    EXPECT_EQ(ProgressOf(before, BlockSize, grand, size), (ProgressValues{2307, 0}));
    EXPECT_EQ(ProgressOf(before, PartSize, grand, size), (ProgressValues{5610, 4293}));

    int reports = 0;
    ProgressValues last;
    for (std::uint64_t remaining = size, offset = 0; remaining > 0;) {
        std::uint64_t part = std::min(remaining, PartSize);
        for (std::uint64_t written = 0; written < part;) {
            written += std::min<std::uint64_t>(BlockSize, part - written);
            last = ProgressOf(before, offset + written, grand, size);
            ++reports;
        }
        offset += part;
        remaining -= part;
    }
    EXPECT_EQ(reports, 76294);
    EXPECT_EQ(last, (ProgressValues{10000, 10000}));
    EXPECT_EQ(ProgressOf(0, 0, 0, 0), (ProgressValues{0, 0}));
}

// The second image of a run: the total bar starts above zero and ends full.
TEST(ProgressOfTest, TheTotalBarCountsTheImagesBefore) {
    const std::uint64_t before = 3 * BlockSize;
    const std::uint64_t size = 4 * BlockSize;
    const ProgressValues expected[] = {{5714, 2500}, {7142, 5000}, {8571, 7500}, {10000, 10000}};
    for (std::uint64_t block = 1; block <= 4; ++block) {
        EXPECT_EQ(ProgressOf(before, block * BlockSize, before + size, size), expected[block - 1])
            << block;
    }
}

}  // namespace
}  // namespace tessaly::app
