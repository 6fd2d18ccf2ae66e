#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "in_process.h"
#include "platform/file.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "small_volume.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "support/cli_runner.h"
#include "support/fat32_volume.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Gives each test three separate empty folders for device, sources and target, so one test never
// sees the images of another. The store folder is not created here, which lets a test check that a
// refused put did not even create it.
class PutGetTest : public ::testing::Test {
  protected:
    std::string Device() const { return device_.path().string(); }
    fs::path Store() const { return device_ / "_iso"; }
    fs::path Source(const std::string& name) const { return sources_ / name; }

    // put and get in this process, for what needs no program around them.
    CliRun Put(const std::vector<fs::path>& files, bool verify = false) const {
        // The braces fill the command's options by position: device, files, verify. A change in
        // the order of those fields has to be followed here and in Get.
        return RunInProcess([&](const cli::Context& context) {
            return cli::RunPut(context, {device_.path(), files, verify});
        });
    }
    CliRun Get(const std::vector<std::string>& images, const fs::path& to,
               bool verify = false) const {
        return RunInProcess([&](const cli::Context& context) {
            return cli::RunGet(context, {device_.path(), images, to, verify});
        });
    }

    // Stands in for the root of a device; the images are kept in its `_iso` folder, see Store().
    TempDir device_;
    TempDir sources_;
    TempDir target_;
};

TEST_F(PutGetTest, PutThenGetRoundTripsSmallImages) {
    // Three sizes around the block size: three whole blocks and a tail (3 * 131072 + 17 = 393233
    // bytes, the figure expected below), a single byte, and nothing at all. The seeds differ, so
    // swapped contents would show in the digests.
    WritePatternFile(Source("Alpha.iso"), 3 * store::BlockSize + 17, 1);
    WritePatternFile(Source("beta.iso"), 1, 2);
    WritePatternFile(Source("empty.iso"), 0, 3);
    // Nothing is cleared between the passes, so the second one also puts over images already
    // stored and gets over copies already in the target, and must still end with 0.
    for (bool verify : {false, true}) {
        std::vector<std::string> put{"put", Device(), Source("Alpha.iso").string(),
                                     Source("beta.iso").string(), Source("empty.iso").string()};
        std::vector<std::string> get{
            "get", Device(), "Alpha.iso", "beta.iso", "empty.iso", "--to", target_.path().string()};
        if (verify) {
            put.push_back("--verify");
            get.push_back("--verify");
        }
        auto stored = RunCli(put);
        ASSERT_EQ(stored.exitCode, 0) << stored.err;
        EXPECT_TRUE(Contains(stored.out, "stored Alpha.iso: 1 file, 393233 bytes")) << stored.out;
        // Comparing with the flag checks both directions: the line is there with --verify and
        // absent without it.
        EXPECT_EQ(Contains(stored.out, "verified Alpha.iso"), verify) << stored.out;
        EXPECT_TRUE(stored.err.empty()) << stored.err;  // stderr is no terminal: no progress
        EXPECT_EQ(Digest(Store() / "Alpha.iso"), Digest(Source("Alpha.iso")));

        auto copied = RunCli(get);
        ASSERT_EQ(copied.exitCode, 0) << copied.err;
        EXPECT_EQ(Contains(copied.out, "verified"), verify) << copied.out;
        for (const char* name : {"Alpha.iso", "beta.iso", "empty.iso"}) {
            EXPECT_EQ(fs::file_size(target_ / name), fs::file_size(Source(name))) << name;
            EXPECT_EQ(Digest(target_ / name), Digest(Source(name))) << name;
        }
    }
}

// Names outside ASCII and the code page of the system reach the program through its arguments,
// the store, its output (UTF-8, also when redirected) and the copy back unchanged.
TEST_F(PutGetTest, NonAsciiNamesGoThroughEveryCommand) {
    // A hex escape swallows every hex digit after it, so a letter from a to f that follows one has
    // to be written as an escape too.
    const std::string name = "\xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xC3\xB6 \xE6\x98\xA0.iso";
    // Built through PathFromUtf8 and not Source(), because a path made from a plain narrow string
    // is read in the system's code page on Windows.
    const fs::path source = sources_.path() / platform::PathFromUtf8(name);
    WritePatternFile(source, 2 * store::BlockSize + 5, 7);
    const std::string sourceText = platform::Utf8FromPath(source);
    const std::string targetText = platform::Utf8FromPath(target_.path());

    auto stored = RunCli({"put", Device(), sourceText, "--verify"});
    ASSERT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_TRUE(Contains(stored.out, "stored " + name + ": 1 file, 262149 bytes")) << stored.out;
    EXPECT_TRUE(Contains(stored.out, "verified " + name)) << stored.out;

    auto listed = RunCli({"list", Device()});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The whole output is compared, so an additional line or a changed separator fails as well: 2
    // * 131072 + 5 = 262149 bytes.
    EXPECT_EQ(listed.out, name + "  262149  complete\n");
    auto json = RunCli({"list", Device(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(Contains(json.out, "\"name\": \"" + name + "\"")) << json.out;

    auto checked = RunCli({"check", Device()});
    EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;

    auto copied = RunCli({"get", Device(), name, "--to", targetText, "--verify"});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    const fs::path back = target_.path() / platform::PathFromUtf8(name);
    // get names the full path of the copy in its verified line, while put names just the image.
    EXPECT_TRUE(Contains(copied.out, "verified " + platform::Utf8FromPath(back))) << copied.out;
    EXPECT_EQ(Digest(back), Digest(source));

    auto removed = RunCli({"rm", Device(), name, "--yes"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(removed.out, "deleted " + name + "\n");
    EXPECT_TRUE(FolderOrder(Store()).empty());
}

TEST_F(PutGetTest, UnreadableSourceStopsBeforeAnythingIsWritten) {
    WritePatternFile(Source("good.iso"), 1000);
    fs::create_directory(Source("folder.iso"));
    for (const char* bad : {"missing.iso", "folder.iso"}) {
        // The readable file comes first, so it would already be stored if the sources were checked
        // one at a time while copying.
        auto run = Put({Source("good.iso"), Source(bad)});
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_TRUE(Contains(run.err, Source(bad).string())) << run.err;
        EXPECT_FALSE(fs::exists(Store() / "good.iso")) << bad;
    }
}

// An image too large for a chain is refused unwritten and the others still go. It is named as too
// large whatever the room, and asks none: on a small device, freeing space for it would be in vain.
TEST_F(PutGetTest, TooLargeImageIsRefusedAndTheOthersStillGo) {
    MakeSparseFile(Source("huge.iso"), store::MaxImageSize() + 1);
    WritePatternFile(Source("small.iso"), 5000);
    std::string why;
    auto small = SmallVolume::Make(8 << 20, why);
    if (!small) {
        GTEST_SKIP() << why;
    }
    const auto smallFree = platform::FreeBytes(small->root());
    ASSERT_TRUE(smallFree.has_value());
    WritePatternFile(Source("roomy.iso"), *smallFree + 1);
    struct Case {
        const char* label;
        fs::path device;
        const char* other;       // the source beside huge.iso
        const char* roomNeeded;  // the refusal of the room for the others, or nothing
    };
    const std::string roomy = std::to_string(*smallFree + 1);
    const Case cases[] = {
        {"a device with room for every byte", device_.path(), "small.iso", nullptr},
        {"a small device", small->root(), "small.iso", nullptr},
        {"a small device without room for the other", small->root(), "roomy.iso", roomy.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(c.device / "_iso");
        auto run = RunCli(
            {"put", c.device.string(), Source("huge.iso").string(), Source(c.other).string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, Source("huge.iso").string() + ": " + store::TooLargeDetail()))
            << run.err;
        if (c.roomNeeded == nullptr) {
            EXPECT_FALSE(Contains(run.err, "not enough free space")) << run.err;
            EXPECT_TRUE(Contains(run.out, std::string("stored ") + c.other)) << run.out;
            EXPECT_EQ(FolderOrder(c.device / "_iso"), std::vector<std::string>{c.other});
        } else {
            EXPECT_TRUE(Contains(
                run.err, std::string("not enough free space: ") + c.roomNeeded + " bytes needed"))
                << run.err;
            EXPECT_TRUE(FolderOrder(c.device / "_iso").empty());
        }
    }
}

// A name that another command would not take for the image is refused before anything is
// written, with the reason: check --fix would delete y.is1 as an orphan, rm refuses ".iso", and
// the listing shows no image of notes.txt. A name the volume takes is stored, whatever FAT thinks
// of it: this volume keeps ':'.
TEST_F(PutGetTest, PutStoresOnlyANameThatEveryCommandTakesForTheImage) {
    struct Case {
        const char* name;
        const char* says;  // nothing: stored
    };
    const Case cases[] = {
        {"y.is1", "a part file's name"},
        {"Y.IS1", "a part file's name"},
        {".iso", "nothing before .iso"},
        {".ISO", "nothing before .iso"},
        {"notes.txt", "does not end in .iso"},
#ifndef _WIN32  // on Windows no file name: a stream of the file "a"
        {"a:b.iso", nullptr},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Store());
        WritePatternFile(Source(c.name), 3 * store::BlockSize + 5);
        WritePatternFile(Source("good.iso"), 100);
        auto run = Put({Source("good.iso"), Source(c.name)});
        if (c.says == nullptr) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(FolderNames(Store()), (std::set<std::string>{"good.iso", c.name}));
            continue;
        }
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(Contains(run.err, Source(c.name).string() + ": the name ")) << run.err;
        EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
        EXPECT_TRUE(Contains(run.err, "nothing was stored")) << run.err;
        EXPECT_FALSE(fs::exists(Store()));
    }
}

TEST_F(PutGetTest, PutNeedsFreeSpaceForEveryFile) {
    std::string why;
    auto volume = SmallVolume::Make(8 << 20, why);
    if (!volume) {
        GTEST_SKIP() << why;
    }
    std::string device = volume->root().string();
    auto free = platform::FreeBytes(volume->root());
    ASSERT_TRUE(free.has_value());
    // Taking the rest as free - free / 2 keeps the sums exact for an odd amount. With 9 bytes
    // free, a is 4, b is 6 and c is 5: a and b need 10, one too many, and a and c need exactly 9.
    WritePatternFile(Source("a.iso"), *free / 2, 1);
    WritePatternFile(Source("b.iso"), *free - *free / 2 + 1, 2);
    WritePatternFile(Source("c.iso"), *free - *free / 2, 3);

    // One byte more than the volume holds: refused with both figures, nothing written.
    auto refused = RunCli({"put", device, Source("a.iso").string(), Source("b.iso").string()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.err, device + ": not enough free space: " +
                                          std::to_string(*free + 1) + " bytes needed"))
        << refused.err;
    EXPECT_TRUE(Contains(refused.err, std::to_string(*free) + " bytes free")) << refused.err;
    EXPECT_TRUE(FolderOrder(volume->root() / "_iso").empty());

    // Exactly what the volume holds passes.
    auto stored = RunCli({"put", device, Source("a.iso").string(), Source("c.iso").string()});
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_EQ(Digest(volume->root() / "_iso" / "c.iso"), Digest(Source("c.iso")));
}

TEST_F(PutGetTest, GetNeedsFreeSpaceForEveryImage) {
    std::string why;
    auto volume = SmallVolume::Make(8 << 20, why);
    if (!volume) {
        GTEST_SKIP() << why;
    }
    auto free = platform::FreeBytes(volume->root());
    ASSERT_TRUE(free.has_value());
    // The roles are turned round here: the store lies in an ordinary temporary folder and the
    // small volume is the target.
    fs::create_directory(Store());
    WritePatternFile(Store() / "a.iso", *free / 2, 1);
    // The first file has to be exactly PartSize long for the image to count as complete with a
    // second part; a shorter one would be left out for that reason and not for lack of space.
    MakeSparseFile(Store() / "b.iso", store::PartSize);
    WritePatternFile(Store() / "b.is1", 11, 3);  // the parts count too
    std::string target = volume->root().string();

    auto refused = RunCli({"get", Device(), "a.iso", "b.iso", "--to", target});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(Contains(refused.err, target + ": not enough free space: " +
                                          std::to_string(*free / 2 + store::PartSize + 11) +
                                          " bytes needed"))
        << refused.err;
    // a.iso alone would fit, as the next run shows, yet it is not copied: the room is checked for
    // the whole request before the first copy.
    EXPECT_TRUE(FolderOrder(volume->root()).empty());

    auto copied = RunCli({"get", Device(), "a.iso", "--to", target});
    EXPECT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(Digest(volume->root() / "a.iso"), Digest(Store() / "a.iso"));
}

// A FAT volume under fusefat does not report its size: the transfer goes on and fails cleanly
// when the volume fills, leaving no partial image.
TEST(PutFat32Test, FullVolumeFailsCleanly) {
    TESSALY_MOUNT_FAT32(volume, 40ULL << 20);
    TempDir sources;
    // Given first and well within the 40 MiB volume, this image is stored before the 64 MiB one
    // fills it, and has to survive that failure.
    WritePatternFile(sources / "fits.iso", 1 << 20, 1);
    MakeSparseFile(sources / "toobig.iso", 64ULL << 20);
    auto run = RunCli({"put", volume->root().string(), (sources / "fits.iso").string(),
                       (sources / "toobig.iso").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "does not report its free space")) << run.err;
    EXPECT_TRUE(Contains(run.err, "toobig.iso")) << run.err;
    EXPECT_TRUE(Contains(run.err, "toobig.iso was not stored")) << run.err;
    EXPECT_EQ(FolderOrder(volume->root() / "_iso"), std::vector<std::string>{"fits.iso"});
    EXPECT_EQ(Digest(volume->root() / "_iso" / "fits.iso"), Digest(sources / "fits.iso"));
}

// A name that FAT refuses is found before the copy, not at the final rename: a source larger
// than the volume is refused for its name, never for the room it filled first.
TEST(PutFat32Test, ANameTheVolumeRefusesIsRefusedBeforeAnythingIsWritten) {
    TESSALY_MOUNT_FAT32(volume, 40ULL << 20);
    TempDir sources;
    for (const char* name : {"a:b.iso", "what?.iso", "x|y.iso"}) {
        SCOPED_TRACE(name);
        MakeSparseFile(sources / name, 64ULL << 20);
        auto run = RunCli({"put", volume->root().string(), (sources / name).string()});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(Contains(run.err, "the device's volume refuses the name " + std::string(name)))
            << run.err;
        EXPECT_TRUE(Contains(run.err, "nothing was written to the device")) << run.err;
        EXPECT_TRUE(FolderOrder(volume->root() / "_iso").empty());
    }
}

// Source and destination are the same file here, so replacing the stored image would destroy the
// data being read. Size and pattern are checked afterwards, since an error message alone would not
// prove that the file was left as it was.
TEST_F(PutGetTest, SourceThatIsItsOwnStoredFileIsRefusedAndKept) {
    fs::create_directory(Store());
    WritePatternFile(Store() / "self.iso", 4096, 7);
    auto run = RunCli({"put", Device(), (Store() / "self.iso").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "self.iso")) << run.err;
    EXPECT_EQ(fs::file_size(Store() / "self.iso"), 4096u);
    EXPECT_TRUE(HoldsPattern(Store() / "self.iso", 0, 7));
}

TEST_F(PutGetTest, ChainFileOfAnEarlierImageThatStaysKeepsTheEarlierImage) {
    // Left in place, the earlier image's last part would be joined onto the new image: the new
    // one is not put in place, and the earlier one gets its own file back, whole.
    fs::create_directory(Store());
    MakeSparseFile(Store() / "Movie.iso", store::PartSize);
    WriteText(Store() / "Movie.is1", "old tail");
    // Locked only after its text is written. The lock object ends with the test body, before the
    // fixture's folders are destroyed.
    Immutable locked(Store() / "Movie.is1");
    if (!locked.applied()) {
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    }
    // Much shorter than the earlier image, so the file size checked at the end tells which of the
    // two is in place: PartSize for the earlier, 1000 for the new.
    WritePatternFile(Source("Movie.iso"), 1000);
    auto run = RunCli({"put", Device(), Source("Movie.iso").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(Contains(run.out, "stored Movie.iso")) << run.out;
    EXPECT_TRUE(Contains(run.err, (Store() / "Movie.is1").string())) << run.err;
    EXPECT_TRUE(Contains(run.err, "the files written for it were removed")) << run.err;
    EXPECT_EQ(FolderNames(Store()), (std::set<std::string>{"Movie.is1", "Movie.iso"}));
    EXPECT_EQ(fs::file_size(Store() / "Movie.iso"), store::PartSize);
}

TEST_F(PutGetTest, SourcesOfOneNameAreRefusedTogether) {
    fs::create_directory(sources_ / "other");
    WritePatternFile(Source("Movie.iso"), 100, 1);
    // Differs from the first name in case only, and lies in a folder of its own because a file
    // system that ignores case could not hold both side by side.
    WritePatternFile(sources_ / "other" / "movie.ISO", 100, 2);
    auto run = Put({Source("Movie.iso"), sources_ / "other" / "movie.ISO"});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(Contains(run.err, "same name")) << run.err;
    EXPECT_FALSE(fs::exists(Store()));
}

TEST_F(PutGetTest, GetRefusesWhatIsNotAnImageOfTheStore) {
    fs::create_directory(Store());
    WritePatternFile(Store() / "Movie.iso", 100);
    struct Case {
        const char* name;
        int exitCode;
    };
    // Where the store folds letter case (Windows), movie.iso is Movie.iso, as the volume takes it.
    const bool foldsCase = store::StoreIgnoresCase(Store());
    std::vector<Case> cases{Case{"Other.iso", 1}, Case{"Movie.is1", 2}, Case{"Movie.txt", 2}};
    if (!foldsCase) {
        cases.push_back(Case{"movie.iso", 1});
    }
    for (Case c : cases) {
        auto run = Get({"Movie.iso", c.name}, target_.path());
        EXPECT_EQ(run.exitCode, c.exitCode) << c.name << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, c.name)) << run.err;
    }
    EXPECT_TRUE(FolderOrder(target_.path()).empty());  // nothing copied before the refusal
    if (foldsCase) {
        auto run = Get({"movie.iso"}, target_.path());
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(FolderOrder(target_.path()).size(), 1u);
    }
}

// The status rule decides: an image that is not complete is never copied, with or without
// --verify; it is left out and said with what is missing, the complete ones are copied, as the
// window does, and the run ends with status 1.
TEST_F(PutGetTest, GetLeavesOutAnIncompleteImageAndCopiesTheOthers) {
    fs::create_directory(Store());
    // 3 * 1048576 = 3145728 bytes, the figure in the message. A further part exists, so this file
    // would have to be PartSize long.
    WritePatternFile(Store() / "x.iso", 3 << 20);  // a short first file
    WritePatternFile(Store() / "x.is1", 100);
    WritePatternFile(Store() / "ok.iso", 100);
    for (bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "--verify" : "no --verify");
        // Removes the copy of the first pass, so the second has to make its own.
        fs::remove_all(target_.path() / "ok.iso");
        auto run = Get({"x.iso", "ok.iso"}, target_.path(), verify);
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "x.iso is not complete, so it is not copied")) << run.err;
        EXPECT_TRUE(Contains(run.err, "x.iso holds 3145728 bytes")) << run.err;
        EXPECT_EQ(Contains(run.out, "verified"), verify) << run.out;
        EXPECT_EQ(FolderOrder(target_.path()), std::vector<std::string>{"ok.iso"});
        EXPECT_TRUE(HoldsPattern(target_.path() / "ok.iso", 0));
    }
}

TEST_F(PutGetTest, GetIntoTheStoreItselfIsRefused) {
    fs::create_directory(Store());
    WritePatternFile(Store() / "Movie.iso", 5000, 4);
    // The copy would land on the very file it is read from, so this is refused like a put of a
    // stored file onto itself.
    auto run = Get({"Movie.iso"}, Store());
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "Movie.iso")) << run.err;
    EXPECT_EQ(fs::file_size(Store() / "Movie.iso"), 5000u);
    EXPECT_TRUE(HoldsPattern(Store() / "Movie.iso", 0, 4));
}

// The signal arrives while the first stored file is being written; the image must go entirely.
TEST_F(PutGetTest, InterruptDuringPutLeavesNoPartialImage) {
    MakeSparseFile(Source("large.iso"), 2ULL << 30);
    // Both signals end in 130; the status does not follow the signal's number.
    for (int signal : {SIGINT, SIGTERM}) {
        CliProcess process({"put", Device(), Source("large.iso").string()});
        // The lock file comes first, then the image's temporary file.
        while ((!fs::exists(Store()) || FolderOrder(Store()).size() < 2) && !process.Exited()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // The wait also ends if the program exits early; the status check then fails instead of
        // the test hanging.
        process.Signal(signal);
        auto run = process.Wait();
        EXPECT_EQ(run.exitCode, 130) << "signal " << signal << ": " << run.err;
        EXPECT_TRUE(Contains(run.err, "interrupted")) << run.err;
        // The lock file has to be gone too: the next pass waits for two entries, and a leftover
        // would end that wait too soon.
        EXPECT_TRUE(FolderOrder(Store()).empty()) << "signal " << signal;
    }
}

TEST_F(PutGetTest, InterruptDuringGetLeavesNoPartialCopy) {
    fs::create_directory(Store());
    MakeSparseFile(Store() / "large.iso", 2ULL << 30);
    CliProcess process({"get", Device(), "large.iso", "--to", target_.path().string()});
    while (FolderOrder(target_.path()).empty() && !process.Exited()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    process.Signal(SIGINT);
    auto run = process.Wait();
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_TRUE(Contains(run.err, "interrupted")) << run.err;
    EXPECT_TRUE(FolderOrder(target_.path()).empty());
    EXPECT_EQ(fs::file_size(Store() / "large.iso"), 2ULL << 30);
}

#ifndef _WIN32  // holds each get in turn with SIGSTOP and SIGCONT
// Two gets of one image into one folder at once, held in turn with SIGSTOP: the second begins
// while the first copies, and the first ends while the second copies. Each writes a partial file
// of its own, so the first never gives the image's name to the second's unfinished file, and the
// second, whether it runs to its end or is interrupted, leaves the first's copy and removes only
// its own file. What each says holds when it says it.
TEST_F(PutGetTest, TwoGetsOfOneImageIntoOneFolderEachTellTheTruth) {
    fs::create_directory(Store());
    constexpr std::uint64_t kSize = 1ULL << 30;
    MakeSparseFile(Store() / "large.iso", kSize);
    const std::vector<std::string> get{"get", Device(), "large.iso", "--to",
                                       target_.path().string()};
    // A partial file that holds bytes and is not the one of the given identity.
    const auto partialBegun = [&](std::uint64_t other) -> std::optional<std::uint64_t> {
        for (const auto& entry : fs::directory_iterator(target_.path())) {
            std::error_code ec;
            const auto identity = platform::IdentityOf(entry.path());
            if (identity && identity->inode != other && fs::file_size(entry.path(), ec) > 0 &&
                !ec) {
                return identity->inode;
            }
        }
        return std::nullopt;
    };
    for (bool interruptSecond : {false, true}) {
        SCOPED_TRACE(interruptSecond ? "the second interrupted" : "the second runs to its end");
        fs::remove_all(target_ / "large.iso");
        CliProcess first(get);
        std::optional<std::uint64_t> firstPartial;
        while (!(firstPartial = partialBegun(0)) && !first.Exited()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        first.Signal(SIGSTOP);
        CliProcess second(get);
        while (!partialBegun(firstPartial.value_or(0)) && !second.Exited()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        second.Signal(SIGSTOP);
        const bool bothCopying = !first.Exited() && !second.Exited();
        first.Signal(SIGCONT);
        auto firstRun = first.Wait();
        std::error_code ec;
        const auto sizeWhenFirstEnded = fs::file_size(target_ / "large.iso", ec);
        if (interruptSecond) {
            second.Signal(SIGINT);
        }
        second.Signal(SIGCONT);
        auto secondRun = second.Wait();

        ASSERT_TRUE(bothCopying) << "a get ended before the other began: nothing was shared";
        EXPECT_EQ(firstRun.exitCode, 0) << firstRun.err;
        EXPECT_TRUE(Contains(firstRun.out, "copied large.iso")) << firstRun.out;
        EXPECT_EQ(sizeWhenFirstEnded, kSize) << "the first said copied";
        EXPECT_EQ(secondRun.exitCode, interruptSecond ? 130 : 1) << secondRun.err;
        EXPECT_TRUE(Contains(secondRun.err, interruptSecond
                                                ? "the partial copy was removed"
                                                : "another program put a file of this name"))
            << secondRun.err;
        EXPECT_FALSE(Contains(secondRun.out, "copied")) << secondRun.out;
        EXPECT_EQ(FolderOrder(target_.path()), std::vector<std::string>{"large.iso"});
        EXPECT_EQ(fs::file_size(target_ / "large.iso"), kSize);
    }
}
#endif

// get --verify reads back the file it wrote and the stored files it read, through the files it
// kept open: another program that replaces a stored file after the copy causes no false
// "differs", and one that replaces the copy gets no "verified" for a file that was not compared.
TEST_F(PutGetTest, GetVerifyReadsTheFilesItWrote) {
    struct Case {
        const char* label;
        bool replaceCopy;  // else the image's last stored file
        int exitCode;
        const char* words;
    };
    const Case cases[] = {
        {"a stored file replaced during the verification", false, 0, "verified"},
        {"the copy replaced during the verification", true, 1, "another program replaced the copy"},
    };
    fs::create_directory(Store());
    // The first stored file is long enough for the verification to be under way when it is seen.
    MakeSparseFile(Store() / "x.iso", store::PartSize);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(target_ / "x.iso");
        WritePatternFile(Store() / "x.is1", 4096, 1);
        CliProcess process({"get", Device(), "x.iso", "--to", target_.path().string(), "--verify"});
        // The copy has its name once it is whole; the verification follows at once.
        while (!fs::exists(target_ / "x.iso") && !process.Exited()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const fs::path replaced = c.replaceCopy ? target_ / "x.iso" : Store() / "x.is1";
        WritePatternFile(replaced.parent_path() / ".replacement", 4096, 2);
        fs::rename(replaced.parent_path() / ".replacement", replaced);
        auto run = process.Wait();
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.out + run.err, c.words)) << run.out << run.err;
        EXPECT_EQ(Contains(run.out, "verified"), !c.replaceCopy) << run.out;
        EXPECT_EQ(FolderOrder(target_.path()), std::vector<std::string>{"x.iso"});
    }
}

// Two images whose names differ only in case, from a store that keeps case: a target folder
// that keeps case takes both; one that ignores case (FAT32) would hold one file for both, so the
// second is not copied, and says so, instead of replacing the first and saying "copied" twice.
TEST(GetFat32Test, NamesDifferingInCaseIntoAFolderThatIgnoresCase) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    TempDir device;
    TempDir ext4;
    fs::create_directory(device / "_iso");
    WritePatternFile(device / "_iso" / "A.iso", 1000, 1);
    WritePatternFile(device / "_iso" / "a.iso", 2000, 2);
    struct Case {
        const char* label;
        fs::path to;
        bool verify;
        int exitCode;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"a folder that keeps case", ext4.path(), false, 0, {"A.iso", "a.iso"}},
        {"a FAT32 folder", volume->root(), true, 1, {"A.iso"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto run = RunInProcess([&](const cli::Context& context) {
            return cli::RunGet(context, {device.path(), {"A.iso", "a.iso"}, c.to, c.verify});
        });
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.out, "copied A.iso")) << run.out;
        EXPECT_EQ(Contains(run.out, "copied a.iso"), c.exitCode == 0) << run.out;
        EXPECT_EQ(
            Contains(run.err, "a.iso is not copied: " + c.to.string() + " ignores letter case"),
            c.exitCode != 0)
            << run.err;
        EXPECT_EQ(Contains(run.out, "verified " + (c.to / "A.iso").string()), c.verify)
            << run.out << run.err;
        auto files = FolderOrder(c.to);
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(fs::file_size(c.to / "A.iso"), 1000u);
        EXPECT_TRUE(HoldsPattern(c.to / "A.iso", 0, 1));
    }
}

}  // namespace
}  // namespace tessaly::test
