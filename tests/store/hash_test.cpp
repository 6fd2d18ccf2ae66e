/*
 * Checks digests of split images and the reading and writing of checksum files. The image tests
 * write a pattern file as a source, let WriteImage split it into the store, and compare what
 * HashImage, or the writer's own digest, yields with the digest of the untouched source.
 * Corrupting or removing a stored file afterwards shows how reading and list checking report
 * damage. The checksum-file tests need no store: they feed text to the parser, read written lines
 * back, and look up a published checksum in files placed beside a source.
 */
#include "store/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "store/checksum_check.h"
#include "store/checksum_file.h"
#include "store/reason.h"
#include "store/split_writer.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test_support::kSmallPart;

// The reference value for the tests: it hashes one plain file through HashFiles, with no chain
// involved. A failed read is recorded as a test failure, but the function still returns.
std::string HexOfFile(const fs::path& file) {
    HashObserver quiet;
    auto hashed = HashFiles({file}, DigestAlgorithm::Sha256, false, nullptr, quiet);
    EXPECT_EQ(hashed.outcome, HashOutcome::Done);
    return hashed.hex;
}

#ifndef _WIN32
// The coreutils' own reading of a file.
std::string Sha256sumOf(const fs::path& file) {
    // The quotes keep a space in the path from splitting it for the shell; the path itself must
    // hold no single quote.
    std::string command = "sha256sum '" + file.string() + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    // The digest stands at the front of the line, so 255 characters hold all 64 digits even when a
    // long path is cut off.
    char line[256] = {};
    std::string text = std::fgets(line, sizeof line, pipe) != nullptr ? line : "";
    pclose(pipe);
    // The line is the digest, two separators and the path, so the text before the first space is
    // the digest. With no output the result is empty, which equals no digest.
    return text.substr(0, text.find(' '));
}
#endif

// Gives each test an empty store of its own and a way to fill it. The store lies two folders below
// dir, so sources written straight into dir can carry an image's name without landing among the
// stored files.
class HashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store = dir / "dev" / "_iso";
        fs::create_directories(store);
    }

    // Stores a pattern file of the size as an image of the part size.
    fs::path Put(const std::string& name, std::uint64_t size, std::uint64_t partSize,
                 unsigned seed = 1) {
        // The source stays in dir after the write, and its path is returned, so a caller can hash
        // the original bytes as the reference.
        const fs::path source = dir / name;
        test::WritePatternFile(source, size, seed);
        WriteObserver silent;
        WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = partSize;
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. A
        // failed write is reported with the image's name and the test runs on.
        EXPECT_EQ(WriteImage(request, silent).Outcome(), WriteOutcome::Complete) << name;
        return source;
    }

    TempDir dir;
    fs::path store;
    HashObserver quiet;
};

// Reads of 1 MiB over parts of 256 KiB cross a boundary inside a read; parts of 2 MiB put a
// boundary exactly between two reads. The joined bytes are the source's, read by sha256sum
// where the system has it.
TEST_F(HashTest, ChainDigestsMatchTheJoinedBytesAcrossPartBoundaries) {
    // A whole number of blocks, so a boundary between parts of this size is also a boundary
    // between blocks, unlike one between parts of kSmallPart.
    const std::uint64_t big = 16 * BlockSize;
    struct Row {
        std::uint64_t size;
        std::uint64_t partSize;
    };
    // The sizes sit on and around the boundaries: empty, one byte, one below, exactly at and one
    // above a part. 5 * kSmallPart + 12345 makes five full files and a sixth of 12345 bytes; 2 *
    // big + BlockSize makes two full files and a last one of a single block.
    const Row rows[] = {{0, kSmallPart},
                        {1, kSmallPart},
                        {kSmallPart - 1, kSmallPart},
                        {kSmallPart, kSmallPart},
                        {kSmallPart + 1, kSmallPart},
                        {5 * kSmallPart + 12345, kSmallPart},
                        {big, big},
                        {big + 1, big},
                        {2 * big + BlockSize, big}};
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE("size " + std::to_string(row.size) + ", part " + std::to_string(row.partSize));
        // The increment takes effect before the next line reads n, so image0.iso is written with
        // seed 1, image1.iso with seed 2 and so on. All the images share one store, so their stems
        // must differ.
        const std::string name = "image" + std::to_string(n++) + ".iso";
        const fs::path source = Put(name, row.size, row.partSize, static_cast<unsigned>(n));
        HashResult hashed =
            HashImage(store, name, DigestAlgorithm::Sha256, nullptr, quiet, row.partSize);
        ASSERT_EQ(hashed.outcome, HashOutcome::Done) << hashed.error->Message();
        // The count covers the whole chain, not just its last file.
        EXPECT_EQ(hashed.bytes, row.size);
        EXPECT_EQ(hashed.hex, HexOfFile(source));
#ifndef _WIN32
        EXPECT_EQ(hashed.hex, Sha256sumOf(source));
#endif
    }
}

// The writer's digest takes the blocks as the copy reads them, across its stored files, and has
// all of them once the transfer returns. Stored files of several MiB fill the direct writes'
// buffers many times over where the volume takes them, the digest reading the blocks in place
// while the next ones are read.
TEST_F(HashTest, TheWritersDigestIsTheSourcesAcrossItsStoredFiles) {
    constexpr std::uint64_t kMiB = 1024 * 1024;
    // The last row splits into three stored files: 16 MiB, 16 MiB, and 8 MiB + 12345 bytes.
    const std::pair<std::uint64_t, std::uint64_t> rows[] = {
        {0, kSmallPart},
        {1, kSmallPart},
        {kSmallPart + 1, kSmallPart},
        {5 * kSmallPart + 12345, kSmallPart},
        {40 * kMiB + 12345, 16 * kMiB},
    };
    for (const auto& [size, partSize] : rows) {
        SCOPED_TRACE(size);
        const fs::path source = dir / "source.iso";
        test::WritePatternFile(source, size, 7);
        // The image has the same name in each row. Without an empty store, a row would replace the
        // chain of the row before instead of writing a fresh one.
        fs::remove_all(store);
        fs::create_directories(store);
        // A digest gathers the bytes of one transfer, so each row begins its own. The request
        // holds only a pointer to it, so it has to outlive the WriteImage call.
        auto digest = platform::Digest::Begin(DigestAlgorithm::Sha256);
        ASSERT_TRUE(digest);
        WriteObserver silent;
        WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = partSize;
        request.digest = &digest.value();
        const WriteResult written = WriteImage(request, silent);
        ASSERT_EQ(written.Outcome(), WriteOutcome::Complete);
        EXPECT_EQ(written.digest, HexOfFile(source));
    }
}

TEST_F(HashTest, AnImageTheStatusRuleDoesNotCallCompleteIsNotRead) {
    Put("gap.iso", 3 * kSmallPart, kSmallPart);
    // Three full parts are stored as gap.iso, gap.is1 and gap.is2. The middle one has to go:
    // without gap.is2 the two full files left would still look like a complete, shorter chain.
    fs::remove(store / "gap.is1");
    HashResult gap =
        HashImage(store, "gap.iso", DigestAlgorithm::Sha256, nullptr, quiet, kSmallPart);
    EXPECT_EQ(gap.outcome, HashOutcome::Incomplete);
    ASSERT_TRUE(gap.error);
    // Looked up with the same part size as the hashing, since the status of a chain depends on it.
    const auto info = FindImage(store, "gap.iso", kSmallPart).value();
    // The status rule's own words.
    EXPECT_TRUE(test::Contains(gap.error->Message(), info->Problem())) << gap.error->Message();
    EXPECT_EQ(gap.error->kind, Reason::Incomplete);
    EXPECT_FALSE(gap.notInStore);

    // A name the store does not have ends with the same outcome as a broken chain. Only the
    // error's kind and notInStore tell the two apart.
    HashResult none =
        HashImage(store, "none.iso", DigestAlgorithm::Sha256, nullptr, quiet, kSmallPart);
    EXPECT_EQ(none.outcome, HashOutcome::Incomplete);
    ASSERT_TRUE(none.error);
    EXPECT_EQ(none.error->kind, Reason::NoImage);
    EXPECT_TRUE(none.notInStore);
}

TEST_F(HashTest, AStopEndsTheReading) {
    Put("movie.iso", 3 * kSmallPart, kSmallPart);
    // Set before the call, so the result does not depend on how fast the reading goes.
    std::atomic<bool> stop{true};
    HashResult hashed =
        HashImage(store, "movie.iso", DigestAlgorithm::Sha256, &stop, quiet, kSmallPart);
    EXPECT_EQ(hashed.outcome, HashOutcome::Stopped);
    // A digest of only some of the bytes would look like a real one, so a stopped run must give
    // none.
    EXPECT_TRUE(hashed.hex.empty());
}

// One flipped byte in the second stored file, and lines for images that are not there or are
// not images at all.
TEST_F(HashTest, ACheckFindsOneFlippedByteInTheSecondPart) {
    // Each image becomes three stored files, the last of 7 bytes. The different seeds give the two
    // images different digests.
    const fs::path whole = Put("whole.iso", 2 * kSmallPart + 7, kSmallPart, 1);
    const fs::path flipped = Put("flipped.iso", 2 * kSmallPart + 7, kSmallPart, 2);
    const std::string wholeHex = HexOfFile(whole);
    const std::string flippedHex = HexOfFile(flipped);
    // Byte 1000 of the second file is byte kSmallPart + 1000 of the image. Taking the pattern's
    // own value there and inverting its lowest bit makes sure that the byte written differs from
    // the one stored.
    test::MarkByte(
        store / "flipped.is1", 1000,
        static_cast<char>(std::to_integer<char>(test::PatternByte(2, kSmallPart + 1000)) ^ 0x01));
    // The digests come from the sources, so the line for flipped.iso still states the undamaged
    // value. Both separators, two spaces and a space with a star, are used.
    const std::string text = wholeHex + "  whole.iso\n" + flippedHex + " *flipped.iso\n" +
                             wholeHex + "  gone.iso\n" + wholeHex + "  notes.txt\n";
    const ChecksumList list = ParseChecksums(text, DigestAlgorithm::Sha256);
    // All four lines must parse, so that the verdicts below come from the check and not from the
    // parser.
    ASSERT_TRUE(list.problems.empty());
    // Keeps the names for which a reading was announced, in order.
    struct Recorder : ChecksumCheckObserver {
        std::vector<std::string> begun;
        void ImageBegun(const std::string& image) override { begun.push_back(image); }
    } recorder;
    const ChecksumCheck check =
        CheckAgainstList(store, list, DigestAlgorithm::Sha256, nullptr, recorder, kSmallPart);
    // The verdicts follow the order of the list's lines. The ASSERT guards the indexing below.
    ASSERT_EQ(check.verdicts.size(), 4u);
    EXPECT_EQ(check.verdicts[0].verdict, Verdict::Ok);
    EXPECT_EQ(check.verdicts[1].verdict, Verdict::Failed);
    EXPECT_EQ(check.verdicts[2].verdict, Verdict::NotOnDevice);
    EXPECT_EQ(check.verdicts[3].verdict, Verdict::OtherFile);
    // An image that the listing has not is judged from the listing: nothing is read for it.
    EXPECT_EQ(recorder.begun, (std::vector<std::string>{"whole.iso", "flipped.iso"}));
}

// ----- checksum files -----

const std::string kA(64, 'a');
// Made-up values: each has 64 hex digits, the length of a SHA-256 digest, and the two differ.
const std::string kB = std::string(63, 'b') + "c";

// One text and what the parser must make of it. Problem lines count from 1, and a line may appear
// in neither list, as a comment, a blank line or a repeated line does.
struct ParseRow {
    const char* what;
    std::string text;
    std::vector<std::pair<std::string, std::string>> entries;  // name, hex
    std::vector<std::size_t> problemLines;
};

TEST(ChecksumFileTest, ParsesTheLinesPublishersShip) {
    // Six letters and 58 zeros make 64 digits. The lower-case twin is what the parser must return
    // for the upper-case one.
    const std::string upper = "ABCDEF" + std::string(58, '0');
    const std::string lower = "abcdef" + std::string(58, '0');
    const ParseRow rows[] = {
        {"GNU text", kA + "  debian.iso\n", {{"debian.iso", kA}}, {}},
        {"GNU binary star", kA + " *debian.iso\n", {{"debian.iso", kA}}, {}},
        {"BSD", "SHA256 (debian.iso) = " + kA + "\n", {{"debian.iso", kA}}, {}},
        {"BSD, parentheses in the name", "SHA256 (a (1).iso) = " + kA, {{"a (1).iso", kA}}, {}},
        {"CRLF", kA + "  a.iso\r\n" + kB + "  b.iso\r\n", {{"a.iso", kA}, {"b.iso", kB}}, {}},
        {"comments and blank lines",
         "# made by hand\n\n   \n" + kA + "  a.iso\n",
         {{"a.iso", kA}},
         {}},
        {"upper-case hex", upper + "  a.iso", {{"a.iso", lower}}, {}},
        {"no newline at the end", kA + "  a.iso", {{"a.iso", kA}}, {}},
        {"bad hex: short",
         std::string(63, 'a') + "  a.iso\n" + kB + "  b.iso\n",
         {{"b.iso", kB}},
         {1}},
        {"bad hex: no hex digits", std::string(64, 'z') + "  a.iso\n", {}, {1}},
        {"one space only", kA + " a.iso\n", {}, {1}},
        {"no name after the spaces", kA + "  \n", {}, {1}},
        {"the checksum alone", kA + "\n", {{"", kA}}, {}},
        {"the same line twice", kA + "  a.iso\n" + kA + "  a.iso\n", {{"a.iso", kA}}, {}},
        {"two different checksums for a name",
         kA + "  a.iso\n" + kB + "  b.iso\n" + kB + "  a.iso\n",
         {{"b.iso", kB}},
         {3}},
        {"spaces and non-ASCII",
         kA + "  My  Movie \xc3\xb1 \xe6\x97\xa5\xe6\x9c\xac.iso \n",
         {{"My  Movie \xc3\xb1 \xe6\x97\xa5\xe6\x9c\xac.iso ", kA}},
         {}},
        {"escaped as sha256sum writes it",
         "\\" + kA + "  back\\\\slash\\nline\\r.iso\n",
         {{"back\\slash\nline\r.iso", kA}},
         {}},
        {"escaped BSD", "\\SHA256 (a\\\\b.iso) = " + kA + "\n", {{"a\\b.iso", kA}}, {}},
        {"a backslash unescaped without the mark", kA + "  a\\b.iso\n", {{"a\\b.iso", kA}}, {}},
        {"an escape sha256sum never writes", "\\" + kA + "  a\\tb.iso\n", {}, {1}},
        {"another algorithm's BSD line", "SHA1 (a.iso) = " + std::string(40, 'a') + "\n", {}, {1}},
        {"an unknown tag", "WHIRL (a.iso) = " + kA + "\n", {}, {1}},
        {"a NUL byte", kA + "  a" + std::string(1, '\0') + ".iso\n", {}, {1}},
        {"binary junk",
         "\x7f"
         "ELF\x02\x01\x01\n\xff\xfe\n",
         {},
         {1, 2}},
    };
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(row.what);
        const ChecksumList list = ParseChecksums(row.text, DigestAlgorithm::Sha256);
        std::vector<std::pair<std::string, std::string>> entries;
        for (const auto& entry : list.entries) {
            entries.emplace_back(entry.name, entry.hex);
        }
        EXPECT_EQ(entries, row.entries);
        std::vector<std::size_t> lines;
        for (const auto& problem : list.problems) {
            lines.push_back(problem.line);
            EXPECT_FALSE(problem.text.empty());
        }
        EXPECT_EQ(lines, row.problemLines);
    }
}

TEST(ChecksumFileTest, OtherAlgorithmsReadTheirOwnLines) {
    const std::string sha1(40, 'd');
    const ChecksumList list = ParseChecksums(
        sha1 + "  a.iso\nSHA1 (b.iso) = " + sha1 + "\n" + kA + "  c.iso\n", DigestAlgorithm::Sha1);
    ASSERT_EQ(list.entries.size(), 2u);
    EXPECT_EQ(list.entries[1].name, "b.iso");
    ASSERT_EQ(list.problems.size(), 1u);
    EXPECT_EQ(list.problems[0].line, 3u);
}

// Every name reads back from its line, and the line holds nothing that a terminal obeys: no
// control character (raw or as UTF-8) and no byte that is no UTF-8.
TEST(ChecksumFileTest, WrittenLinesReadBackWithTheirNames) {
    // The last name holds a backslash and x41 as plain characters and must come back so, not as
    // the letter A. The literal before it is split after \xb1 because the a that follows would
    // count as another hex digit of the escape.
    const std::string names[] = {"plain.iso",
                                 "with space.iso",
                                 "back\\slash.iso",
                                 "new\nline.iso",
                                 "carriage\rreturn.iso",
                                 "tab\tname.iso",
                                 "escape\x1b[31mred.iso",
                                 "delete\x7f.iso",
                                 "bell\a.iso",
                                 "c1 \xc2\x85 next line.iso",
                                 "not utf-8 \xff\xfe.iso",
                                 "cut off \xe6\x97.iso",
                                 "\xc3\xb1"
                                 "and\xc3\xba \xe6\x97\xa5.iso",
                                 "looks escaped \\x41.iso"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string line = ChecksumLine(kA, name);
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto byte = static_cast<unsigned char>(line[i]);
            // This range includes the newline, so a written line is always a single line; the
            // reader's newline is added below.
            EXPECT_FALSE(byte < 0x20 || byte == 0x7F) << line;
            // In UTF-8 the control characters U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F.
            // The name with \xc2\x85 would fail here if it were written raw, while U+00A0 and
            // above pass.
            EXPECT_FALSE(byte == 0xC2 && i + 1 < line.size() &&
                         static_cast<unsigned char>(line[i + 1]) <= 0x9F)
                << line;
            // No UTF-8 sequence has a byte of 0xF8 or above, so the raw \xff\xfe of one name would
            // be caught here.
            EXPECT_FALSE(byte >= 0xF8 || byte == 0xFE || byte == 0xFF) << line;
        }
        const ChecksumList list = ParseChecksums(line + "\n", DigestAlgorithm::Sha256);
        // Exactly one entry also shows that the newline inside a name did not break its line in
        // two.
        ASSERT_EQ(list.entries.size(), 1u) << line;
        EXPECT_EQ(list.entries[0].name, name);
        EXPECT_TRUE(list.problems.empty());
    }
    // As sha256sum writes them; a name that needs no escape has no mark.
    EXPECT_EQ(ChecksumLine(kA, "a\\b.iso"), "\\" + kA + "  a\\\\b.iso");
    EXPECT_EQ(ChecksumLine(kA, "a\nb.iso"), "\\" + kA + "  a\\nb.iso");
    // The tab becomes \x09 and not \t, which the parser refuses, as a row of the parsing test
    // shows.
    EXPECT_EQ(ChecksumLine(kA, "a\tb.iso"), "\\" + kA + "  a\\x09b.iso");
    EXPECT_EQ(ChecksumLine(kA, "\xc3\xb1.iso"), kA + "  \xc3\xb1.iso");
}

// A line names a file of the checksum file's own folder; one of another folder names another
// file, however its name ends.
TEST(ChecksumFileTest, ALineOfAnotherFolderNamesNoFileHere) {
    const std::pair<const char*, const char*> rows[] = {
        {"debian.iso", "debian.iso"},
        {"./debian.iso", "debian.iso"},
        {"././debian.iso", "debian.iso"},
        {"amd64/debian.iso", ""},
        {"../debian.iso", ""},
        {"/srv/debian.iso", ""},
        {"./images/debian.iso", ""},
        {"a\\b.iso", "a\\b.iso"},
    };
    // Leading ./ steps are dropped, however many there are. A slash left after that means another
    // folder and gives an empty name. A backslash is an ordinary character here, not a separator.
    for (const auto& [name, file] : rows) {
        EXPECT_EQ(ChecksumFileName(name), file) << name;
    }
}

TEST(ChecksumFileTest, ReadingRefusesWhatIsNoChecksumFile) {
    TempDir dir;
    test::WriteText(dir / "SHA256SUMS", kA + "  a.iso\n");
    auto good = ReadChecksumFile(dir / "SHA256SUMS", DigestAlgorithm::Sha256);
    ASSERT_TRUE(good);
    EXPECT_EQ(good.value().entries.size(), 1u);

    auto missing = ReadChecksumFile(dir / "none", DigestAlgorithm::Sha256);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

    auto folder = ReadChecksumFile(dir.path(), DigestAlgorithm::Sha256);
    EXPECT_FALSE(folder);

    // One byte over the limit; being sparse, it is quick to make.
    test::MakeSparseFile(dir / "huge", MaxChecksumFileBytes + 1);
    auto huge = ReadChecksumFile(dir / "huge", DigestAlgorithm::Sha256);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, Reason::Malformed);
}

// The lookup has three answers: an error, a success that holds nothing, and a success with the
// checksum, its file and its line. The steps share one folder and build on the files left by the
// steps before.
TEST(ChecksumFileTest, APublishedChecksumIsFoundBesideTheSource) {
    TempDir dir;
    test::WriteText(dir / "debian.iso", "x");
    EXPECT_FALSE(FindPublishedChecksum(dir / "debian.iso").value());

    test::WriteText(dir / "SHA256SUMS", kB + "  other.iso\n" + kA + " *./debian.iso\n");
    auto sums = FindPublishedChecksum(dir / "debian.iso");
    ASSERT_TRUE(sums && sums.value());
    EXPECT_EQ(sums.value()->hex, kA);
    EXPECT_EQ(sums.value()->line, 2u);

    // The file's own checksum file comes first; a line of the checksum alone names the file.
    test::WriteText(dir / "debian.iso.sha256", kB + "\n");
    auto own = FindPublishedChecksum(dir / "debian.iso");
    ASSERT_TRUE(own && own.value());
    EXPECT_EQ(own.value()->hex, kB);
    EXPECT_EQ(own.value()->file, dir / "debian.iso.sha256");

    // SHA256SUMS still holds a good line for debian.iso here. A checksum file of the source's own
    // that does not name it is an error, and the lookup does not fall back to the shared list.
    test::WriteText(dir / "debian.iso.sha256", kB + "  renamed.iso\n");
    EXPECT_FALSE(FindPublishedChecksum(dir / "debian.iso"));
    test::WriteText(dir / "debian.iso.sha256", "not a checksum\n");
    EXPECT_FALSE(FindPublishedChecksum(dir / "debian.iso"));

    // With the source's own checksum file gone, the shared list is consulted again.
    fs::remove(dir / "debian.iso.sha256");
    test::WriteText(dir / "SHA256SUMS", kA + "  debian.iso\n" + kB + "  debian.iso\n");
    // Two different checksums for the source are an error, rather than the first or the last one
    // winning.
    EXPECT_FALSE(FindPublishedChecksum(dir / "debian.iso"));

    // Only a line naming the file itself counts: another folder's file of that name is another.
    test::WriteText(dir / "SHA256SUMS",
                    kB + "  amd64/debian.iso\n" + kB + "  ../debian.iso\n" + kA + "  debian.iso\n");
    auto beside = FindPublishedChecksum(dir / "debian.iso");
    ASSERT_TRUE(beside && beside.value());
    EXPECT_EQ(beside.value()->hex, kA);
    EXPECT_EQ(beside.value()->line, 3u);
    // A shared list may well leave the source out, so this is a success that holds nothing. The
    // same line in debian.iso.sha256 is an error, because that file is meant for this source
    // alone.
    test::WriteText(dir / "SHA256SUMS", kB + "  amd64/debian.iso\n");
    auto elsewhere = FindPublishedChecksum(dir / "debian.iso");
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(elsewhere.value());
    test::WriteText(dir / "debian.iso.sha256", kB + "  amd64/debian.iso\n");
    EXPECT_FALSE(FindPublishedChecksum(dir / "debian.iso"));
}

}  // namespace
}  // namespace tessaly::store
