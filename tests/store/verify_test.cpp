#include "store/verify.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/reason.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Gives `to` the file `from` while a program holds `to` open. Linux replaces the name in one
// rename; Windows replaces no file that is open, but lets it be renamed away first (into
// `aside`), after which the name is free.
void GiveNameOfAnOpenFile(const fs::path& from, const fs::path& to, const fs::path& aside) {
#ifdef _WIN32
    fs::rename(to, aside);
#else
    (void)aside;
#endif
    fs::rename(from, to);
}

// Names are taken relative to one temporary folder. The stop flag is shared by all Compare calls
// of a test and nothing clears it, so a test that sets it must do so last.
class CompareCopiesTest : public ::testing::Test {
  protected:
    // The order of names is the order of the bytes. The sides are not alike in errors: "shorter"
    // and "longer" are said of the copies measured against the originals.
    VerifyResult Compare(const std::vector<std::string>& copies,
                         const std::vector<std::string>& originals) {
        std::vector<fs::path> copyPaths;
        std::vector<fs::path> originalPaths;
        for (const auto& name : copies) {
            copyPaths.push_back(dir_ / name);
        }
        for (const auto& name : originals) {
            originalPaths.push_back(dir_ / name);
        }
        VerifyObserver quiet;
        return CompareCopies(copyPaths, originalPaths, stop_, quiet);
    }

    // Copies bytes [from, from + length) of the file src into a new file.
    void Slice(const std::string& src, const std::string& name, std::uint64_t from,
               std::uint64_t length) {
        std::ifstream in(dir_ / src, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(from));
        // The buffer has its full length before the read, so a range past the end of src would
        // give a file padded with zero bytes, not a shorter one. Callers keep the range inside the
        // source.
        std::string bytes(length, '\0');
        in.read(bytes.data(), static_cast<std::streamsize>(length));
        test::WriteText(dir_ / name, bytes);
    }

    void FlipByte(const std::string& name, std::uint64_t offset) {
        // Opening for both reading and writing keeps the contents; out alone would empty the file.
        std::fstream file(dir_ / name, std::ios::binary | std::ios::in | std::ios::out);
        file.seekg(static_cast<std::streamoff>(offset));
        char c = 0;
        file.get(c);
        // Reading moved the position one byte on, and a file stream needs a seek between a read
        // and a write anyway.
        file.seekp(static_cast<std::streamoff>(offset));
        // XOR with a value other than zero changes any byte, so the flip cannot leave the file as
        // it was.
        file.put(static_cast<char>(c ^ 0x5a));
    }

    TempDir dir_;
    std::atomic<bool> stop_{false};
};

// Copies are compared a MiB at a time, the next MiB read while one is compared: sizes span
// several such reads, and files end inside them and on their edges.
constexpr std::uint64_t kMiB = 1 << 20;

TEST_F(CompareCopiesTest, MatchesSlicesAcrossBlockBoundaries) {
    constexpr std::uint64_t size = 2 * kMiB + 300000;
    test::WritePatternFile(dir_ / "source", size);
    Slice("source", "part0", 0, kMiB + 5);
    // Seven bytes from 5 past the first MiB edge: this file begins and ends inside a single read,
    // and part2 goes on at kMiB + 12.
    Slice("source", "part1", kMiB + 5, 7);
    Slice("source", "part2", kMiB + 12, size - kMiB - 12);
    // This one ends exactly on a MiB edge, which leaves 300000 bytes for "rest".
    Slice("source", "first", 0, 2 * kMiB);
    Slice("source", "rest", 2 * kMiB, size - 2 * kMiB);
    test::WriteText(dir_ / "empty", "");

    EXPECT_EQ(Compare({"part0", "part1", "part2"}, {"source"}).outcome, VerifyOutcome::Match);
    EXPECT_EQ(Compare({"source"}, {"part0", "part1", "part2"}).outcome, VerifyOutcome::Match);
    // Both sides are divided here, and at different offsets, so neither can set the pace for the
    // other.
    EXPECT_EQ(Compare({"first", "rest"}, {"part0", "part1", "part2"}).outcome,
              VerifyOutcome::Match);
    EXPECT_EQ(Compare({"first"}, {"first"}).outcome, VerifyOutcome::Match);
    // With no bytes on either side nothing differs, which counts as a match.
    EXPECT_EQ(Compare({"empty"}, {"empty"}).outcome, VerifyOutcome::Match);
}

TEST_F(CompareCopiesTest, NamesTheCopyThatDiffers) {
    constexpr std::uint64_t size = 2 * kMiB + 300000;
    test::WritePatternFile(dir_ / "source", size);
    Slice("source", "part0", 0, 200000);
    Slice("source", "part1", 200000, size - 200000);
    Slice("source", "short", 0, size - 1);
    Slice("source", "first", 0, 2 * kMiB);
    test::WritePatternFile(dir_ / "long", size + 1);
    // Byte 1500000 of part1 is byte 1700000 of the source, because part0 holds the first 200000.
    // The error has to count within the copy it names.
    FlipByte("part1", 1500000);

    auto flipped = Compare({"part0", "part1"}, {"source"});
    EXPECT_EQ(flipped.outcome, VerifyOutcome::Mismatch);
    ASSERT_TRUE(flipped.error.has_value());
    EXPECT_EQ(flipped.error->path, platform::Utf8FromPath(dir_ / "part1"));
    // The space after the number keeps a longer number with the same first digits from passing.
    EXPECT_NE(flipped.error->detail.find("byte 1500000 "), std::string::npos)
        << flipped.error->detail;

    // "short" lacks only the last byte and ends inside a read; "first" ends on a MiB edge, where
    // the next read finds nothing.
    for (const char* copy : {"short", "first"}) {
        SCOPED_TRACE(copy);
        auto shorter = Compare({copy}, {"source"});
        EXPECT_EQ(shorter.outcome, VerifyOutcome::Mismatch);
        ASSERT_TRUE(shorter.error.has_value());
        EXPECT_NE(shorter.error->Message().find("shorter"), std::string::npos);
    }

    // The extra byte lies after the source's last one, so a comparison that ended with the
    // originals would miss it.
    auto longer = Compare({"long"}, {"source"});
    EXPECT_EQ(longer.outcome, VerifyOutcome::Mismatch);
    EXPECT_NE(longer.error->Message().find("longer"), std::string::npos);

    // A copy that cannot be opened is Failed, not Mismatch.
    auto missing = Compare({"part0", "gone"}, {"source"});
    EXPECT_EQ(missing.outcome, VerifyOutcome::Failed);
    EXPECT_EQ(missing.error->path, platform::Utf8FromPath(dir_ / "gone"));

    // Equal files would match, so only the flag can give this outcome.
    stop_ = true;
    EXPECT_EQ(Compare({"source"}, {"source"}).outcome, VerifyOutcome::Stopped);
}

// A transfer read back: each stored file must hold its slice of the source, and a joined copy
// the image's chain.
TEST(StoreVerifyTest, ReadsBackATransferAndAJoin) {
    TempDir device;
    TempDir sources;
    constexpr std::uint64_t kPart = 2 * BlockSize;
    const Store store(device.path(), kPart);
    ASSERT_TRUE(store.Create());
    const std::uint64_t size = kPart + 99;
    test::WritePatternFile(sources / "m.iso", size);
    WriteObserver quietWriter;
    auto written = store.Transfer(sources / "m.iso", quietWriter, nullptr);
    ASSERT_EQ(written.Outcome(), WriteOutcome::Complete);

    std::atomic<bool> stop{false};
    struct Seen : VerifyObserver {
        void Measured(std::uint64_t total) override { measured = total; }
        void Progress(std::uint64_t compared) override { last = compared; }
        std::uint64_t measured = 0;
        std::uint64_t last = 0;
    } seen;
    EXPECT_EQ(
        store.VerifyTransfer(sources / "m.iso", size, written.storedFiles, stop, seen).outcome,
        VerifyOutcome::Match);
    EXPECT_EQ(seen.measured, size);
    EXPECT_EQ(seen.last, size);

    auto image = store.Find("m.iso");
    ASSERT_TRUE(image && image.value());
    JoinObserver quietJoin;
    ASSERT_EQ(store.Join("m.iso", sources / "back.iso", quietJoin, nullptr).outcome,
              JoinOutcome::Complete);
    VerifyObserver quiet;
    EXPECT_EQ(store.VerifyJoin(*image.value(), sources / "back.iso", stop, quiet).outcome,
              VerifyOutcome::Match);

    // A byte changed on the device, and a stored file of the wrong size.
    test::MarkByte(store.PathOf("m.is1"), 5, 'Z');
    auto changed = store.VerifyTransfer(sources / "m.iso", size, written.storedFiles, stop, quiet);
    EXPECT_EQ(changed.outcome, VerifyOutcome::Mismatch);
    EXPECT_EQ(changed.error->path, platform::Utf8FromPath(store.PathOf("m.is1")));
    EXPECT_EQ(store.VerifyJoin(*image.value(), sources / "back.iso", stop, quiet).outcome,
              VerifyOutcome::Mismatch);
    fs::resize_file(store.PathOf("m.is1"), 98);
    auto shorter = store.VerifyTransfer(sources / "m.iso", size, written.storedFiles, stop, quiet);
    EXPECT_EQ(shorter.outcome, VerifyOutcome::Failed);
    EXPECT_EQ(shorter.error->path, platform::Utf8FromPath(store.PathOf("m.is1")));
    EXPECT_NE(shorter.error->detail.find("98 bytes instead of 99"), std::string::npos)
        << shorter.error->detail;
}

// A transfer that kept its files is read back through them: another program that renames other
// files over the source's name and a stored file's name meanwhile changes nothing of what is
// compared, a byte changed in what was stored is still found, and a source written to after the
// copy is said to have changed, not the copy to differ.
TEST(StoreVerifyTest, ReadsBackTheFilesATransferKept) {
    TempDir device;
    TempDir sources;
    constexpr std::uint64_t kPart = 2 * BlockSize;
    const Store store(device.path(), kPart);
    ASSERT_TRUE(store.Create());
    const std::uint64_t size = kPart + 99;
    const fs::path source = sources / "m.iso";
    test::WritePatternFile(source, size, 1);
    WriteObserver quietWriter;
    Store::TransferOptions keep;
    keep.keepForVerify = true;
    const auto written = store.Transfer(source, quietWriter, nullptr, keep);
    ASSERT_EQ(written.Outcome(), WriteOutcome::Complete);
    ASSERT_TRUE(written.written);

    std::atomic<bool> stop{false};
    VerifyObserver quiet;
    test::WritePatternFile(sources / "other.iso", size, 2);
    GiveNameOfAnOpenFile(sources / "other.iso", source, sources / "was.iso");
    test::WritePatternFile(sources / "other.is1", 99, 3);
    GiveNameOfAnOpenFile(sources / "other.is1", store.PathOf("m.is1"), sources / "was.is1");
    // Read by name, both differ now.
    EXPECT_EQ(store.VerifyTransfer(source, size, written.storedFiles, stop, quiet).outcome,
              VerifyOutcome::Mismatch);
    const auto kept = store.VerifyWritten(written, stop, quiet);
    EXPECT_EQ(kept.outcome, VerifyOutcome::Match) << (kept.error ? kept.error->Message() : "");

    // Written in place on the device: the kept m.iso is the file under that name still.
    test::MarkByte(store.PathOf("m.iso"), 7, 'Z');
    const auto changed = store.VerifyWritten(written, stop, quiet);
    EXPECT_EQ(changed.outcome, VerifyOutcome::Mismatch);
    ASSERT_TRUE(changed.error);
    EXPECT_EQ(changed.error->path, platform::Utf8FromPath(store.PathOf("m.iso")));
    EXPECT_NE(changed.error->detail.find("byte 7 "), std::string::npos) << changed.error->detail;

    // The source written to after the copy.
    const auto again = store.Transfer(source, quietWriter, nullptr, keep);
    ASSERT_EQ(again.Outcome(), WriteOutcome::Complete);
    fs::last_write_time(source, fs::last_write_time(source) - std::chrono::hours(1));
    test::MarkByte(source, 5, 'Z');
    const auto moved = store.VerifyWritten(again, stop, quiet);
    EXPECT_EQ(moved.outcome, VerifyOutcome::Failed);
    ASSERT_TRUE(moved.error);
    EXPECT_EQ(moved.error->kind, Reason::ChangedSource) << moved.error->Message();
    EXPECT_EQ(moved.error->path, platform::Utf8FromPath(source));

    EXPECT_FALSE(store.Transfer(source, quietWriter, nullptr).written);  // kept only when asked
}

}  // namespace
}  // namespace tessaly::store
