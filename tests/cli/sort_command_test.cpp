// `tessaly-cli sort` against what stops a sort half-way: a kill, which the next sort repairs, and
// a stop signal, after which every file is back. And the reason it gives when a file system keeps
// no directory order.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/sort_words.h"
#include "cli_runner.h"
#include "platform/volumes.h"
#include "store/internal/sort_journal.h"
#include "store/reorder.h"
#include "support/fat32_volume.h"
#include "support/killed_sort.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::vector<std::string> Files = {"a.iso", "a.is1", "a.is2", "b.iso", "c.iso", "c.is1"};

// Each file holds its own name, so a file that lost or swapped its content shows.
void MakeFiles(const fs::path& store) {
    for (const auto& name : Files) {
        WriteText(store / name, name);
    }
}

void ExpectEveryFileBackIntact(const fs::path& store) {
    EXPECT_EQ(FolderNames(store), std::set<std::string>(Files.begin(), Files.end()));
    for (const auto& name : Files) {
        std::ifstream in(store / name, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, name);
    }
}

// Every image as `list --json` shows it: its name and the names of all its files.
std::map<std::string, std::vector<std::string>> ListedImages(const std::string& device) {
    auto run = RunCli({"list", device, "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::map<std::string, std::vector<std::string>> images;
    for (const auto& image : Json::parse(run.out)) {
        for (const auto& file : image.at("files")) {
            images[image.at("name")].push_back(file.at("name"));
        }
    }
    return images;
}

const std::map<std::string, std::vector<std::string>> AllImages = {
    {"a.iso", {"a.iso", "a.is1", "a.is2"}}, {"b.iso", {"b.iso"}}, {"c.iso", {"c.iso", "c.is1"}}};

// A sort killed at any rename leaves files in its temporary folder; the next sort, or
// `check --fix`, moves each one back and says so; the sort then sorts every image.
TEST(SortCommandFat32Test, TheNextSortOrCheckFixBringsBackWhatAKilledSortLeft) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    const std::string device = volume->root().string();
    const fs::path store = volume->root() / "_iso";
    const std::vector<std::string> descending = {"c.iso", "c.is1", "b.iso",
                                                 "a.iso", "a.is1", "a.is2"};
    const std::vector<std::string> ascending = {"a.iso", "a.is1", "a.is2",
                                                "b.iso", "c.iso", "c.is1"};
    for (bool bySort : {true, false}) {
        for (std::size_t killAt : {2, 6, 9}) {
            SCOPED_TRACE(
                (bySort ? "sort, killed after rename " : "check --fix, killed after rename ") +
                std::to_string(killAt));
            fs::remove_all(store);
            fs::create_directory(store);
            MakeFiles(store);
            ASSERT_EQ(KillReorderAfter(store, descending, killAt), 128 + SIGKILL);
            const std::set<std::string> stranded = StrandedAfter(descending, killAt);
            // With the sort's record of the chains it moves.
            std::set<std::string> left = stranded;
            left.insert(std::string(store::SortJournalName));
            ASSERT_EQ(FolderNames(store / ".iso_temp"), left);
            ASSERT_NE(ListedImages(device), AllImages);
            // The files are a few bytes, so check always finds short parts; what matters here is
            // the temporary folder.
            ASSERT_TRUE(Contains(RunCli({"check", device}).out, "temp-folder: .iso_temp: "));

            auto run = bySort ? RunCli({"sort", device, "--order", "asc"})
                              : RunCli({"check", device, "--fix"});

            EXPECT_EQ(run.exitCode, bySort ? 0 : 3) << run.out << run.err;
            EXPECT_EQ(run.err, "");
            const std::string said = bySort ? "moved back from an interrupted sort: " : "fixed: ";
            // check --fix also names the two lock files the killed sort left (the store's and
            // the sort's own).
            EXPECT_EQ(Count(run.out, said), stranded.size() + (bySort ? 0 : 2)) << run.out;
            for (const auto& name : stranded) {
                EXPECT_TRUE(Contains(run.out, said + name + (bySort ? "\n" : ": "))) << run.out;
            }
            if (!bySort) {
                EXPECT_TRUE(Contains(run.out,
                                     "fixed: .~lock-sort: removed the lock file of an "
                                     "interrupted sort\n"))
                    << run.out;
            } else {
                EXPECT_TRUE(Contains(run.out, "sorted 6 files")) << run.out;
                EXPECT_EQ(FolderOrder(store), ascending);
            }
            ExpectEveryFileBackIntact(store);
            EXPECT_EQ(ListedImages(device), AllImages);
            const std::string after = RunCli({"check", device}).out;
            EXPECT_FALSE(Contains(after, "temp-folder") || Contains(after, "sort-leftover"))
                << after;
        }
    }
}

// strace sends the signal at a chosen rename, so the stop lands at a known point: while moving
// out, the sort stops there and moves back what it had moved; later, the files are already on
// their way back, and they all get there.
TEST(SortCommandTest, AStopSignalBringsEveryFileBackAndExits130) {
    std::string why;
    const std::string strace = UsableStrace(why);
    if (strace.empty()) {
        if (FixturesRequired()) {
            FAIL() << "strace is required under CI=true: " << why;
        }
        GTEST_SKIP() << why;
    }
    struct Case {
        const char* signal;
        int atRename;
        std::string says;
    };
    const Case cases[] = {
        {"INT", 1,
         "interrupted: the sort stopped after moving 1 of 6 files out; every file is back in "},
        {"TERM", 3,
         "interrupted: the sort stopped after moving 3 of 6 files out; every file is back in "},
        {"HUP", 5,
         "interrupted: the sort stopped after moving 5 of 6 files out; every file is back in "},
        {"INT", 8, "interrupted once every file had been moved out: every file is back in "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.signal) + " at rename " + std::to_string(c.atRename));
        TempDir device;
        const fs::path store = device / "_iso";
        fs::create_directory(store);
        MakeFiles(store);
        const std::string calls = "rename,renameat,renameat2";

        std::string output;
        // LeakSanitizer cannot run under a tracer: a sanitizer build would end with its error.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        int code = RunProgram(
            {"/usr/bin/env",
             std::string("ASAN_OPTIONS=") + (sanitizer ? std::string(sanitizer) + ":" : "") +
                 "detect_leaks=0",
             strace, "-f", "-o", "/dev/null", "-e", "trace=" + calls, "-e",
             "inject=" + calls + ":signal=" + c.signal + ":when=" + std::to_string(c.atRename),
             TESSALY_CLI_PATH, "sort", device.path().string(), "--order", "desc"},
            &output);

        EXPECT_EQ(code, 130) << output;
        EXPECT_TRUE(Contains(output, c.says + store.string() + "\n")) << output;
        ExpectEveryFileBackIntact(store);
    }
}

// Names whose hash order differs from the order asked for: a file system that orders its
// entries itself (ext4, xfs, tmpfs…) does not keep the new order, and the sort gives that as the
// reason, never gaps (its words: SortCommandWordsTest).
TEST(SortCommandTest, NamesAFileSystemWithoutADirectoryOrderAsTheReason) {
    TempDir device;
    const fs::path store = device / "_iso";
    fs::create_directory(store);
    MakeFiles(store);
    const std::vector<std::string> ascending = {"a.iso", "a.is1", "a.is2",
                                                "b.iso", "c.iso", "c.is1"};
    const bool isAscending = FolderOrder(store) == ascending;

    auto run = RunCli({"sort", device.path().string(), "--order", isAscending ? "desc" : "asc"});

    if (run.exitCode == 0) {
        GTEST_SKIP() << platform::FileSystemTypeOf(store) << " kept the order: " << run.out;
    }
    EXPECT_EQ(run.exitCode, 1);
    store::ReorderResult found;
    found.orderKept = false;
    found.fileSystem = platform::FileSystemTypeOf(store);
    found.entryOrder = store::EntryOrder::Own;
    EXPECT_TRUE(Contains(run.err, cli::OrderNotKeptWords(found, store))) << run.err;
    EXPECT_FALSE(Contains(run.err, "gaps")) << run.err;
    ExpectEveryFileBackIntact(store);
}

}  // namespace
}  // namespace tessaly::test
