/*
 * Runs CheckPublishedChecksum on real files in temporary folders and compares the verdict, the
 * digests, the listed line and the error it returns. The first test is table-driven: a row lays
 * out what stands beside a three-byte source, and one shared loop makes the call and derives from
 * the verdict which result fields must be set. The Reading observer is passed into the call and
 * shows whether the source was read at all. The second test covers the two verdicts that come from
 * the source itself, a requested stop and a source that cannot be read.
 */
#include "store/published_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "store/checksum_file.h"
#include "store/reason.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::WriteText;

// SHA-256 of "abc" (FIPS 180), the source's bytes, and one that is not the source's.
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Consists of letters only, so Upper changes the whole string and the upper-case row with a wrong
// digest really tests case folding.
const std::string kOther(64, 'e');

// Works on its own copy and shifts only a to f; digits stay, so "ba78" becomes "BA78".
std::string Upper(std::string hex) {
    for (char& c : hex) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return hex;
}

// Counts what the reading of the source reports.
class Reading : public HashObserver {
  public:
    // Keeps the last value rather than a sum, so the count has to be checked beside the total.
    void Measured(std::uint64_t bytes) override {
        ++measured;
        total = bytes;
    }
    int measured = 0;
    std::uint64_t total = 0;
};

// Each verdict, from what lies beside the source debian.iso (which holds "abc"): the file that
// lists it, and the line, the checksum and the error that go with the verdict.
TEST(PublishedCheckTest, GivesTheVerdictOfTheChecksumFileBesideTheSource) {
    // Rows with the verdicts Matches, Damaged or Unreadable must set listedIn, because the loop
    // joins it to the folder path; only Unlisted rows may leave it null. The line and the checksum
    // are compared only for Matches and Damaged.
    struct Row {
        const char* what;
        std::function<void(const fs::path& folder)> beside;
        PublishedVerdict verdict;
        const char* listedIn = nullptr;  // the checksum file that lists the source
        std::size_t line = 0;
        std::string listed{};  // the checksum it lists, in lower case
    };
    const Row rows[] = {
        {"nothing beside it", [](const fs::path&) {}, PublishedVerdict::Unlisted},
        {"SHA256SUMS with a line for another name",
         [](const fs::path& f) { WriteText(f / "SHA256SUMS", kOther + "  debian.is\n"); },
         PublishedVerdict::Unlisted},
        {"SHA256SUMS whose line for the name is another folder's",
         [](const fs::path& f) { WriteText(f / "SHA256SUMS", kAbc + "  amd64/debian.iso\n"); },
         PublishedVerdict::Unlisted},
        {"SHA256SUMS that lists it",
         [](const fs::path& f) {
             WriteText(f / "SHA256SUMS", kOther + "  other.iso\n" + kAbc + " *./debian.iso\n");
         },
         PublishedVerdict::Matches, "SHA256SUMS", 2, kAbc},
        {"an upper-case digest",
         [](const fs::path& f) { WriteText(f / "SHA256SUMS", Upper(kAbc) + "  debian.iso\n"); },
         PublishedVerdict::Matches, "SHA256SUMS", 1, kAbc},
        {"its own checksum file, a line of the checksum alone",
         [](const fs::path& f) { WriteText(f / "debian.iso.sha256", "# ours\n" + kAbc + "\n"); },
         PublishedVerdict::Matches, "debian.iso.sha256", 2, kAbc},
        {"its own checksum file comes before SHA256SUMS",
         [](const fs::path& f) {
             WriteText(f / "debian.iso.sha256", "SHA256 (debian.iso) = " + kAbc + "\n");
             // This file lists the wrong digest for the same name, so consulting it first would
             // turn the expected Matches into Damaged.
             WriteText(f / "SHA256SUMS", kOther + "  debian.iso\n");
         },
         PublishedVerdict::Matches, "debian.iso.sha256", 1, kAbc},
        {"SHA256SUMS that lists another digest",
         [](const fs::path& f) { WriteText(f / "SHA256SUMS", kOther + "  debian.iso\n"); },
         PublishedVerdict::Damaged, "SHA256SUMS", 1, kOther},
        {"another digest in upper case",
         [](const fs::path& f) { WriteText(f / "debian.iso.sha256", Upper(kOther) + "\n"); },
         PublishedVerdict::Damaged, "debian.iso.sha256", 1, kOther},
        {"its own checksum file naming another file only",
         [](const fs::path& f) { WriteText(f / "debian.iso.sha256", kAbc + "  renamed.iso\n"); },
         PublishedVerdict::Unreadable, "debian.iso.sha256"},
        {"its own checksum file holding no checksum",
         [](const fs::path& f) { WriteText(f / "debian.iso.sha256", "not a checksum\n"); },
         PublishedVerdict::Unreadable, "debian.iso.sha256"},
        {"two different digests for the name",
         [](const fs::path& f) {
             // The first of the two digests is the right one, so a check that stopped at the first
             // hit would report Matches here.
             WriteText(f / "SHA256SUMS", kAbc + "  debian.iso\n" + kOther + "  debian.iso\n");
         },
         PublishedVerdict::Unreadable, "SHA256SUMS"},
        {"a checksum file too big to be one",
         [](const fs::path& f) {
             // One byte over the limit is the smallest size that must be refused; a sparse file
             // reaches it without storing the data.
             test::MakeSparseFile(f / "SHA256SUMS", MaxChecksumFileBytes + 1);
         },
         PublishedVerdict::Unreadable, "SHA256SUMS"},
        {"a folder under the checksum file's name",
         [](const fs::path& f) { fs::create_directory(f / "debian.iso.sha256"); },
         PublishedVerdict::Unreadable, "debian.iso.sha256"},
#ifndef _WIN32
        // Refused at once: nothing waits for a writer to open the pipe.
        {"a FIFO under the checksum file's name",
         [](const fs::path& f) { ASSERT_EQ(mkfifo((f / "SHA256SUMS").c_str(), 0600), 0); },
         PublishedVerdict::Unreadable, "SHA256SUMS"},
#endif
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir folder;
        WriteText(folder / "debian.iso", "abc");
        row.beside(folder.path());
        // A failed ASSERT inside a row's lambda returns from that lambda only; this line ends the
        // test before the check runs on a half-made folder.
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // Taken after the row's files are made, so the comparison at the end sees only what the
        // check itself added or removed.
        const auto before = test::FolderNames(folder.path());
        Reading reading;

        const PublishedCheck check =
            CheckPublishedChecksum(folder / "debian.iso", nullptr, reading);

        EXPECT_EQ(check.verdict, row.verdict);
        const bool listed =
            row.verdict == PublishedVerdict::Matches || row.verdict == PublishedVerdict::Damaged;
        // The source is read only when a checksum file lists it, and read whole.
        EXPECT_EQ(reading.measured, listed ? 1 : 0);
        if (listed) {
            EXPECT_EQ(reading.total, 3u);
            // The digest computed from the source is expected for Damaged as well; there it
            // differs from the listed one, which is compared separately below.
            EXPECT_EQ(check.hex, kAbc);
            EXPECT_FALSE(check.error);
            ASSERT_TRUE(check.published);
            EXPECT_EQ(check.published->file, folder / row.listedIn);
            EXPECT_EQ(check.published->line, row.line);
            EXPECT_EQ(check.published->hex, row.listed);
        } else {
            EXPECT_TRUE(check.hex.empty()) << check.hex;
            EXPECT_FALSE(check.published);
        }
        if (row.verdict == PublishedVerdict::Unreadable) {
            ASSERT_TRUE(check.error);
            // The error has to name the checksum file, not the source, since the checksum file is
            // what could not be used.
            EXPECT_EQ(test::PathOf(check.error->path), folder / row.listedIn)
                << check.error->Message();
        } else if (!listed) {
            // Only Unlisted rows get here: finding no checksum is not an error. The message is
            // evaluated only if the expectation fails, so the empty error is not dereferenced
            // otherwise.
            EXPECT_FALSE(check.error) << check.error->Message();
        }
        EXPECT_EQ(test::FolderNames(folder.path()), before);  // a check changes nothing
    }
}

// The source's own reading ends the check when it cannot go on: stopped, or the source unread.
TEST(PublishedCheckTest, TheSourceItselfNotReadIsNoVerdictOnTheDownload) {
    TempDir folder;
    WriteText(folder / "SHA256SUMS", kAbc + "  debian.iso\n" + kAbc + "  unreadable.iso\n");
    WriteText(folder / "debian.iso", "abc");
    Reading reading;

    // Set before the call, so the outcome does not depend on timing. The listed digest is the
    // right one, and without the stop the verdict would be Matches.
    const std::atomic<bool> stop{true};
    const PublishedCheck stopped = CheckPublishedChecksum(folder / "debian.iso", &stop, reading);
    EXPECT_EQ(stopped.verdict, PublishedVerdict::Stopped);
    EXPECT_TRUE(stopped.hex.empty());

    // A folder under the source's name: listed, and no file to read.
    fs::create_directory(folder / "unreadable.iso");
    const PublishedCheck unread =
        CheckPublishedChecksum(folder / "unreadable.iso", nullptr, reading);
    EXPECT_EQ(unread.verdict, PublishedVerdict::NotRead);
    ASSERT_TRUE(unread.error);
    // Here the error names the source, which tells NotRead apart from Unreadable, where it names
    // the checksum file.
    EXPECT_EQ(test::PathOf(unread.error->path), folder / "unreadable.iso")
        << unread.error->Message();
    EXPECT_TRUE(unread.hex.empty());
}

}  // namespace
}  // namespace tessaly::store
