/*
 * Tests the hash command and the checksum side of put, mostly by running the built program and in
 * places by calling cli::RunHash inside the test process. Images are usually written straight into
 * the store folder, so a test can set up chains, gaps and names of its choice without a transfer.
 * Hash output is then compared with known digests, handed to sha256sum, or fed back through
 * --check, which must accept the command's own lines. Status 0 means all is well, 1 that an image
 * or checksum file failed, and 2 that the arguments were wrong.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "in_process.h"
#include "platform/paths.h"
#include "store/naming.h"
#include "support/cli_runner.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif
#ifdef __linux__
#include <sys/inotify.h>
#include <unistd.h>
#endif

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// SHA-256 of "abc" and of nothing (FIPS 180 examples).
const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// Doubles as a well-formed digest that is wrong for a file holding "abc".
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Keeps the device, the source files and the files copied back in three separate folders, so that
// checksum files and results do not turn up in the store being hashed. The store folder is made
// before each test because tests write into it without a put.
class HashCommandTest : public ::testing::Test {
  protected:
    std::string Device() const { return device_.path().string(); }
    fs::path Store() const { return device_ / "_iso"; }
    fs::path Source(const std::string& name) const { return sources_ / name; }
    void SetUp() override { fs::create_directories(Store()); }

    TempDir device_;
    TempDir sources_;
    TempDir target_;
};

#ifndef _WIN32
// What a shell command prints, and its status.
std::pair<int, std::string> Shell(const std::string& command) {
    // Only stdout is collected. For a pipeline the status is that of its last command, so "cat ...
    // | sha256sum" reports how sha256sum ended. A status of -1 means that the pipe could not be
    // opened or that the shell did not exit normally.
    std::string text;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, text};
    }
    char buffer[4096];
    // Reads until fread gives 0, so the command has closed its output before pclose waits for it.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        text.append(buffer, n);
    }
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// Single quotes keep spaces and backslashes literal for the shell. The path must not hold a single
// quote itself, as that would end the quoting early.
std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// The coreutils read the images joined; a chain of the real part size spans the boundary with
// marked bytes on both sides of it.
TEST_F(HashCommandTest, OutputChecksWithSha256sumOnTheJoinedImagesAndACheckFindsAFlippedByte) {
    // Three whole blocks and 17 bytes more, so the image does not end on a block boundary.
    WritePatternFile(Source("Alpha.iso"), 3 * store::BlockSize + 17, 1);
    WriteText(Source("with  two spaces.iso"), "abc");
    // The literal is split because a hex escape takes every hex digit that follows: written in one
    // piece, the "a" of "and" would become part of the escape. The file is empty, so its line must
    // carry kEmpty.
    WriteText(Source("\xc3\xb1"
                     "and\xc3\xba.iso"),
              "");
    // sha256sum escapes a backslash in a name and marks the line with a leading one, so this name
    // tests that both programs agree on the escaped form.
    WriteText(Source("back\\slash.iso"), "back");
    auto put = RunCli({"put", Device(), Source("Alpha.iso").string(),
                       Source("with  two spaces.iso").string(),
                       Source("\xc3\xb1"
                              "and\xc3\xba.iso")
                           .string(),
                       Source("back\\slash.iso").string()});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    // The first file of a chain is exactly PartSize long, and the next one, Chain.is1, carries the
    // rest. The joined image is therefore PartSize + 5000 bytes.
    MakeSparseFile(Store() / "Chain.iso", store::PartSize);
    MarkByte(Store() / "Chain.iso", 0, 'C');
    MarkByte(Store() / "Chain.iso", store::PartSize - 1, 'D');
    WritePatternFile(Store() / "Chain.is1", 5000, 4);

    auto hashed = RunCli({"hash", Device()});
    ASSERT_EQ(hashed.exitCode, 0) << hashed.err;
    EXPECT_TRUE(hashed.err.empty()) << hashed.err;
    EXPECT_TRUE(Contains(hashed.out, kAbc + "  with  two spaces.iso\n")) << hashed.out;
    EXPECT_TRUE(Contains(hashed.out, kEmpty + "  \xc3\xb1"
                                              "and\xc3\xba.iso\n"))
        << hashed.out;

    // The chain joined on the fly.
    auto joined = Shell("cat " + Quoted(Store() / "Chain.iso") + " " +
                        Quoted(Store() / "Chain.is1") + " | sha256sum");
    ASSERT_EQ(joined.first, 0);
    // sha256sum prints 64 hex digits and then its name for stdin; only the digits are compared,
    // with the image's own name put after them.
    EXPECT_TRUE(Contains(hashed.out, joined.second.substr(0, 64) + "  Chain.iso\n")) << hashed.out;

    // The others copied back and checked by the coreutils with the command's own lines.
    auto got = RunCli({"get", Device(), "Alpha.iso", "with  two spaces.iso",
                       "\xc3\xb1"
                       "and\xc3\xba.iso",
                       "back\\slash.iso", "--to", target_.path().string()});
    ASSERT_EQ(got.exitCode, 0) << got.err;
    std::string sums;
    for (std::size_t at = 0; at < hashed.out.size();) {
        const std::size_t end = hashed.out.find('\n', at);
        const std::string line = hashed.out.substr(at, end - at + 1);
        // The chain was not copied back, so its line is left out; sha256sum -c would otherwise
        // fail on a missing file.
        if (!Contains(line, "Chain.iso")) {
            sums += line;
        }
        at = end + 1;
    }
    WriteText(target_ / "SUMS", sums);
    // The lines hold bare file names, so sha256sum has to run inside the folder with the copies.
    auto coreutils = Shell("cd " + Quoted(target_.path()) + " && sha256sum -c SUMS");
    EXPECT_EQ(coreutils.first, 0) << coreutils.second;
    EXPECT_EQ(Count(coreutils.second, ": OK\n"), 4u) << coreutils.second;

    // One flipped byte in the second stored file of the chain.
    WriteText(sources_ / "SHA256SUMS", hashed.out);
    // The file was written with pattern 4, so PatternByte(4, 4321) gives the byte at this offset,
    // and XOR with 0x20 changes one bit of it. The checksum file was saved before this, so of the
    // five images only Chain.iso must fail: four OK lines and "1 of 5".
    MarkByte(Store() / "Chain.is1", 4321,
             static_cast<char>(std::to_integer<char>(PatternByte(4, 4321)) ^ 0x20));
    auto check = RunCli({"hash", Device(), "--check", (sources_ / "SHA256SUMS").string()});
    EXPECT_EQ(check.exitCode, 1) << check.err;
    EXPECT_TRUE(Contains(check.out, "Chain.iso: FAILED\n")) << check.out;
    EXPECT_TRUE(Contains(check.out, "Alpha.iso: OK\n")) << check.out;
    EXPECT_TRUE(Contains(check.out, "back\\slash.iso: OK\n")) << check.out;
    EXPECT_EQ(Count(check.out, ": OK\n"), 4u) << check.out;
    EXPECT_TRUE(Contains(check.err, "1 of 5")) << check.err;
}

// A pipe given as the checksum file is refused at once: nothing waits for a writer.
TEST_F(HashCommandTest, ACheckFileThatIsAFifoIsRefusedWithoutWaiting) {
    WriteText(Store() / "a.iso", "abc");
    // No process opens this pipe for writing, so an ordinary blocking open for reading would wait
    // without end.
    ASSERT_EQ(::mkfifo((sources_ / "fifo").c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    auto run = RunCli({"hash", Device(), "--check", (sources_ / "fifo").string()});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "fifo")) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
}
#endif

// Each line judged as sha256sum -c judges files; the exit status says whether all is well.
TEST_F(HashCommandTest, ACheckSaysOkFailedOrNotOnTheDeviceForEachLine) {
    WriteText(Store() / "a.iso", "abc");
    WriteText(Store() / "b.iso", "");
    WriteText(Store() / "c d.iso", "abc");
    const fs::path sums = sources_ / "SHA256SUMS";
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> args;
        int exitCode;
        std::vector<std::string> out;  // lines that must be printed
        std::vector<std::string> err;  // words that must be said
        // The default lets a row leave this field out.
        std::vector<std::string> notOut{};
    };
    const Case cases[] = {
        {"all well, in three forms, one line not on the device",
         "# published\r\nSHA256 (a.iso) = " + kAbc + "\r\n" + kEmpty + " *b.iso\r\n" + kAbc +
             "  ./c d.iso\r\n" + kAbc + "  gone.iso\r\n" + kAbc + "  readme.txt\r\n",
         {},
         0,
         {"a.iso: OK", "b.iso: OK", "./c d.iso: OK", "gone.iso: not on the device"},
         {},
         {"readme.txt"}},
        {"strict: a line not on the device and another file fail",
         kAbc + "  a.iso\n" + kAbc + "  gone.iso\n" + kAbc + "  readme.txt\n",
         {"--strict"},
         1,
         {"a.iso: OK", "gone.iso: not on the device", "readme.txt: not an image, not checked"},
         {}},
        {"a digest that differs",
         kAbc + "  a.iso\n" + kAbc + "  b.iso\n",
         {},
         1,
         {"a.iso: OK", "b.iso: FAILED"},
         {"1 of 2"}},
        {"malformed lines are named with their numbers",
         kAbc + "  a.iso\nnot a line\n" + kAbc.substr(1) + "  b.iso\n",
         {},
         1,
         {"a.iso: OK"},
         {"line 2:", "line 3:"}},
        {"nothing it names is on the device",
         kAbc + "  gone.iso\n",
         {},
         1,
         {"gone.iso: not on the device"},
         {"no image that it names is on the device"}},
        {"a line of another folder is not one for the store's image of that name",
         kAbc + "  amd64/b.iso\n" + kAbc + "  ../b.iso\n" + kAbc + "  ./a.iso\n",
         {},
         0,
         {"amd64/b.iso: not on the device", "../b.iso: not on the device", "./a.iso: OK"},
         {},
         {"FAILED"}},
        {"another algorithm",
         "MD5 (a.iso) = 900150983cd24fb0d6963f7d28e17f72\n",
         {"--algorithm", "md5"},
         0,
         {"a.iso: OK"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteText(sums, c.text);
        std::vector<std::string> args{"hash", Device(), "--check", sums.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        for (const auto& line : c.out) {
            // The added newline ties the match to the end of the line, so a longer verdict that
            // merely starts the same way does not pass.
            EXPECT_TRUE(Contains(run.out, line + "\n")) << run.out;
        }
        for (const auto& words : c.err) {
            EXPECT_TRUE(Contains(run.err, words)) << run.err;
        }
        for (const auto& words : c.notOut) {
            EXPECT_FALSE(Contains(run.out, words)) << run.out;
        }
    }
    // A checksum file that cannot be read at all.
    for (const fs::path& bad : {sources_ / "missing", sources_.path()}) {
        // The second path is a folder: it exists but has no text to read. Both cases are failures
        // of the run with status 1, not usage errors with status 2.
        auto run = RunCli({"hash", Device(), "--check", bad.string()});
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_TRUE(run.out.empty()) << run.out;
        EXPECT_FALSE(run.err.empty());
    }
}

TEST_F(HashCommandTest, AnImageThatIsNotCompleteHasNoChecksum) {
    WriteText(Store() / "a.iso", "abc");
    // A full first file says that the chain goes on, and Movie.is2 without Movie.is1 leaves a gap
    // in it.
    MakeSparseFile(Store() / "Movie.iso", store::PartSize);
    WriteText(Store() / "Movie.is2", "tail");
    auto one = RunCli({"hash", Device(), "a.iso", "Movie.iso"});
    EXPECT_EQ(one.exitCode, 1);
    // Compared whole: the good image is still hashed beside the bad one, and nothing about
    // Movie.iso reaches stdout, where it would end up in a saved checksum file.
    EXPECT_EQ(one.out, kAbc + "  a.iso\n");
    // The status rule's reason, as `list` gives it.
    auto listed = RunCli({"list", Device()});
    EXPECT_TRUE(Contains(one.err,
                         "Movie.iso: is not complete, so it has no checksum: Movie.is2 "
                         "follows the missing Movie.is1"))
        << one.err;
    EXPECT_TRUE(Contains(listed.out, "incomplete")) << listed.out;

    auto all = RunCli({"hash", Device()});
    EXPECT_EQ(all.exitCode, 1);
    EXPECT_TRUE(Contains(all.out, kAbc + "  a.iso\n")) << all.out;
    EXPECT_FALSE(Contains(all.out, "Movie.iso")) << all.out;

    struct Usage {
        std::vector<std::string> args;
        const char* says;
    };
    for (const Usage& u : {Usage{{"Movie.is2"}, "not an image name"}, Usage{{"../a.iso"}, ""},
                           Usage{{"--strict"}, "--strict goes with --check"},
                           Usage{{"a.iso", "--check", "x"}, "give no IMAGE"},
                           Usage{{"--algorithm", "sha512"}, ""}}) {
        std::vector<std::string> args{"hash", Device()};
        args.insert(args.end(), u.args.begin(), u.args.end());
        auto run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << u.args.front();
        EXPECT_TRUE(Contains(run.err, u.says)) << run.err;
    }
    // A well-formed name that the device does not hold gives status 1, unlike the malformed
    // requests above, which give 2.
    auto missing = RunCli({"hash", Device(), "none.iso"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "none.iso: no such image")) << missing.err;
}

// put --sha256 prints the digest that the copy took; a checksum file beside the source is
// checked before anything is written.
TEST_F(HashCommandTest, PutChecksTheSourceAgainstTheChecksumFileBesideIt) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> beside;  // checksum files
        std::vector<std::string> args;
        int exitCode;
        bool stored;
        std::vector<std::string> out;
        std::vector<std::string> err;
    };
    const std::string wrong = kEmpty;
    const Case cases[] = {
        {"no checksum file", {}, {"--sha256"}, 0, true, {kAbc + "  d.iso\n"}, {}},
        {"none and no --sha256", {}, {}, 0, true, {"stored d.iso"}, {}},
        {"SHA256SUMS that agrees",
         {{"SHA256SUMS", kEmpty + "  other.iso\n" + kAbc + " *d.iso\n"}},
         {"--sha256"},
         0,
         true,
         {kAbc + "  d.iso\n"},
         {"d.iso: OK against", "SHA256SUMS line 2"}},
        {"SHA256SUMS that does not",
         {{"SHA256SUMS", wrong + "  d.iso\n"}},
         {},
         1,
         false,
         {},
         {"the download is damaged", "d.iso was not stored"}},
        {"--force stores it all the same",
         {{"SHA256SUMS", wrong + "  d.iso\n"}},
         {"--force"},
         0,
         true,
         {"stored d.iso"},
         {"the download is damaged", "--force"}},
        {"d.iso.sha256 that does not",
         {{"d.iso.sha256", wrong + "\n"}},
         {"--sha256"},
         1,
         false,
         {},
         {"the download is damaged"}},
        {"d.iso.sha256 that agrees",
         {{"d.iso.sha256", "SHA256 (d.iso) = " + kAbc + "\n"}},
         {},
         0,
         true,
         {"stored d.iso"},
         {"d.iso: OK against"}},
        {"d.iso.sha256 that cannot be taken",
         {{"d.iso.sha256", "garbage\n"}},
         {},
         1,
         false,
         {},
         {"d.iso.sha256", "was not stored"}},
        {"SHA256SUMS whose line of another folder comes first",
         {{"SHA256SUMS", wrong + "  amd64/d.iso\n" + wrong + "  ../d.iso\n" + kAbc + "  d.iso\n"}},
         {},
         0,
         true,
         {"stored d.iso"},
         {"d.iso: OK against", "SHA256SUMS line 3"}},
        {"SHA256SUMS whose only line for the name is another folder's",
         {{"SHA256SUMS", wrong + "  amd64/d.iso\n"}},
         {},
         0,
         true,
         {"stored d.iso"},
         {}},
        {"SHA256SUMS that names other files only",
         {{"SHA256SUMS", wrong + "  other.iso\n"}},
         {},
         0,
         true,
         {"stored d.iso"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new source folder for each row, so that no checksum file of an earlier row lies beside
        // d.iso.
        TempDir folder;
        WriteText(folder / "d.iso", "abc");
        for (const auto& [name, text] : c.beside) {
            WriteText(folder / name, text);
        }
        // The store outlives the row, and a copy left by the row before would make a refused put
        // look stored. Removing a file that is not there is no error.
        fs::remove(Store() / "d.iso");
        std::vector<std::string> args{"put", Device(), (folder / "d.iso").string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto run = RunCli(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_EQ(fs::exists(Store() / "d.iso"), c.stored);
        for (const auto& words : c.out) {
            EXPECT_TRUE(Contains(run.out, words)) << run.out;
        }
        for (const auto& words : c.err) {
            EXPECT_TRUE(Contains(run.err, words)) << run.err;
        }
        // Without --sha256 the digest must stay out of stdout, even when put had to compute it for
        // a comparison.
        if (std::find(c.args.begin(), c.args.end(), "--sha256") == c.args.end()) {
            EXPECT_FALSE(Contains(run.out, kAbc)) << run.out;
        }
    }
}

#ifndef _WIN32
// Whatever a stored name holds, its line checks back with the command's own --check, and the
// output holds no control character for the terminal to obey.
TEST_F(HashCommandTest, ItsOwnLinesCheckBackWhateverTheNames) {
    // The last name holds a backslash, "x41" as plain text: unless its backslash is escaped on
    // output, reading the line back could turn it into "A" and miss the image.
    const std::vector<std::string> names = {
        "tab\tname.iso", "escape\x1b[31m.iso", "delete\x7f.iso",
        "bell\a.iso",    "c1 \xc2\x9b.iso",    "not utf-8 \xff.iso",
        "new\nline.iso", "back\\slash.iso",    "looks \\x41.iso"};
    for (const auto& name : names) {
        WriteText(Store() / platform::PathFromUtf8(name), "abc");
    }
    auto hashed = RunInProcess([&](const cli::Context& context) {
        return cli::RunHash(context, {device_.path(), {}});
    });
    ASSERT_EQ(hashed.exitCode, 0) << hashed.err;
    // One newline for each image: nine names must give nine lines. A raw newline from
    // "new\nline.iso" would make it ten.
    EXPECT_EQ(Count(hashed.out, "\n"), names.size()) << hashed.out;
    for (char c : hashed.out) {
        // Plain char may be signed, which would make bytes from 0x80 up negative and the last
        // comparison useless. That comparison holds only for the names above; ordinary UTF-8
        // letters are printed as they are, as the test with sha256sum shows.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_FALSE((byte < 0x20 && c != '\n') || byte == 0x7F || byte >= 0x80) << hashed.out;
    }
    WriteText(sources_ / "SUMS", hashed.out);
    auto check = RunInProcess([&](const cli::Context& context) {
        cli::HashOptions options{device_.path(), {}};
        options.checkFile = sources_ / "SUMS";
        // With strict set, a name that was not decoded back to its image would fail the run
        // instead of merely being reported as absent.
        options.strict = true;
        return cli::RunHash(context, options);
    });
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(Count(check.out, ": OK\n"), names.size()) << check.out;
    EXPECT_FALSE(Contains(check.out, "not on the device")) << check.out;
}
#endif

#ifdef __linux__
// How often the store folder itself is opened while the command runs, counted by inotify; nothing
// when the count overflowed the queue (more opens than it holds). Its closes are watched too:
// inotify folds an event into the one before it when they are alike, and an open is never
// followed by another open without a close between them.
std::optional<std::size_t> FolderOpens(const fs::path& folder, const std::function<void()>& run) {
    // Non-blocking, so that the reading loop ends once the queue is empty instead of waiting for
    // another event. The watch is set before run() so that its first open is counted too.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(inotify_add_watch(fd, folder.c_str(), IN_OPEN | IN_CLOSE), 0);
    run();
    std::size_t opens = 0;
    bool overflowed = false;
    alignas(inotify_event) char buffer[1 << 16];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            overflowed = overflowed || (event->mask & IN_Q_OVERFLOW) != 0;
            // An event for an entry inside the folder carries that entry's name; a length of 0
            // means the folder itself, which is all that is counted here.
            opens += (event->mask & IN_OPEN) != 0 && event->len == 0 ? 1 : 0;
            // Events vary in size: the fixed header is followed by len bytes of name, so the next
            // one starts after both.
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(fd);
    return overflowed ? std::nullopt : std::optional<std::size_t>(opens);
}

// A checksum file of many lines for absent images opens the store's folder as often as one of a
// single line: every line is judged from one listing, and only an image that is there is looked
// up again to be read.
TEST_F(HashCommandTest, ACheckReadsTheStoreFolderOnceWhateverItsLines) {
    for (int i = 0; i < 100; ++i) {
        WriteText(Store() / ("image " + std::to_string(i) + ".iso"), "abc");
    }
    // Runs a check with one image that is present and the given number that are not, confirms the
    // verdicts, and returns how often the store folder was opened.
    const auto opensFor = [&](std::size_t absent) {
        std::string text = kAbc + "  image 7.iso\n";
        for (std::size_t i = 0; i < absent; ++i) {
            text += kAbc + "  n" + std::to_string(i) + ".iso\n";
        }
        WriteText(sources_ / "SUMS", text);
        CliRun run;
        auto opens = FolderOpens(Store(), [&] {
            run = RunInProcess([&](const cli::Context& context) {
                cli::HashOptions options{device_.path(), {}};
                options.checkFile = sources_ / "SUMS";
                return cli::RunHash(context, options);
            });
        });
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(Count(run.out, ": not on the device\n"), absent);
        EXPECT_TRUE(Contains(run.out, "image 7.iso: OK\n"));
        return opens;
    };
    const auto one = opensFor(1);
    const auto many = opensFor(51000);
    // Two empty results would compare equal, so the first count must exist before the comparison
    // below means anything. An overflow in the large run alone fails the comparison as well, since
    // an empty optional differs from a number.
    ASSERT_TRUE(one);
    EXPECT_TRUE(many) << "more opens of the store folder than inotify's queue holds";
    EXPECT_EQ(many, one);
}
#endif

// On a volume that ignores case, hash and --check find Movie.iso under any spelling, as put and
// the device do, and name it as the listing does.
TEST(HashCommandFat32Test, FindsAnImageInAnyLetterCase) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    TempDir sources;
    WriteText(sources / "Movie.iso", "abc");
    const std::string device = volume->root().string();
    ASSERT_EQ(RunCli({"put", device, (sources / "Movie.iso").string()}).exitCode, 0);

    auto hashed = RunCli({"hash", device, "movie.iso", "MOVIE.ISO"});
    EXPECT_EQ(hashed.exitCode, 0) << hashed.err;
    // Two spellings of one image give one line, under the name that was stored.
    EXPECT_EQ(hashed.out, kAbc + "  Movie.iso\n");

    WriteText(sources / "SUMS", kAbc + "  movie.iso\n" + kAbc + "  ./MOVIE.iso\n");
    auto check = RunCli({"hash", device, "--check", (sources / "SUMS").string(), "--strict"});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    // Unlike hash, --check repeats each name as the checksum file spells it, including "./", and
    // gives both lines a verdict although they mean the same image.
    EXPECT_EQ(check.out, "movie.iso: OK\n./MOVIE.iso: OK\n");
}

}  // namespace
}  // namespace tessaly::test
