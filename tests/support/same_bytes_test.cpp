// The comparison that the fault tests trust to say whose bytes an image holds: it skips holes,
// so it must still see every byte that differs beside one, at any boundary between parts.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/same_bytes.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t MiB = 1 << 20;
// A hole longer than the comparison's reads with data after it, and a mark at the end.
constexpr std::uint64_t kSize = 3 * MiB + 3;
const std::vector<std::uint64_t> kMarks = {2 * MiB + 1, kSize - 1};

// A sparse file of kSize with the marks written.
void MakeSource(const fs::path& path) {
    MakeSparseFile(path, kSize);
    for (std::uint64_t at : kMarks) {
        MarkByte(path, at, 'M');
    }
}

TEST(SameBytesTest, SeesEveryDifferenceBesideAHoleAndAtEveryPartBoundary) {
    TempDir dir;
    const fs::path source = dir / "source.iso";
    MakeSource(source);
    struct Case {
        const char* label;
        std::vector<std::uint64_t> cuts;  // the parts' ends; the last is the chain's length
        std::int64_t changed = -1;        // a byte of the chain set to 'x', or none
        bool same;
    };
    const Case cases[] = {
        {"one file", {kSize}, -1, true},
        {"two parts cut inside the first hole", {MiB, kSize}, -1, true},
        {"parts cut at a mark and one byte after it", {2 * MiB + 1, 2 * MiB + 2, kSize}, -1, true},
        {"a byte in the first hole", {kSize}, 5, false},
        {"a byte right before the first mark", {kSize}, 2 * MiB, false},
        {"a mark changed", {kSize}, 2 * MiB + 1, false},
        {"the last byte changed, in the last part", {MiB, kSize}, kSize - 1, false},
        {"the first byte of the second part changed", {MiB, kSize}, MiB, false},
        {"one file a byte short", {kSize - 1}, -1, false},
        {"one file a byte longer", {kSize + 1}, -1, false},
        {"a chain a byte short", {MiB, kSize - 1}, -1, false},
        {"a chain a byte longer", {MiB, kSize + 1}, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The chain's bytes are all written where the source has holes, so holes differ too.
        std::string bytes(kSize, '\0');
        for (std::uint64_t at : kMarks) {
            bytes[at] = 'M';
        }
        bytes.resize(c.cuts.back(), 'x');
        if (c.changed >= 0) {
            bytes[static_cast<std::size_t>(c.changed)] = 'x';
        }
        std::vector<fs::path> chain;
        std::uint64_t from = 0;
        for (std::uint64_t to : c.cuts) {
            chain.push_back(dir / ("part" + std::to_string(chain.size())));
            WriteText(chain.back(), std::string_view(bytes).substr(from, to - from));
            from = to;
        }
        EXPECT_EQ(SameBytes(chain, source), c.same);
        // Either way round: the written file as the source, the sparse one as the chain.
        if (chain.size() == 1) {
            EXPECT_EQ(SameBytes({source}, chain[0]), c.same);
        }
    }
}

TEST(SameBytesTest, FilesThatCannotBeReadHoldNoSourcesBytes) {
    TempDir dir;
    const fs::path source = dir / "source.iso";
    MakeSource(source);
    EXPECT_FALSE(SameBytes({dir / "missing"}, source));
    EXPECT_FALSE(SameBytes({source, dir / "missing"}, source));
    EXPECT_FALSE(SameBytes({source}, dir / "missing"));
    EXPECT_FALSE(SameBytes({}, source));
    // An empty source is held by no file at all, or by an empty one.
    WriteText(dir / "empty", "");
    EXPECT_TRUE(SameBytes({}, dir / "empty"));
    EXPECT_TRUE(SameBytes({dir / "empty"}, dir / "empty"));
}

}  // namespace
}  // namespace tessaly::test
