#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_runner.h"
#include "in_process.h"
#include "store/internal/sort_journal.h"
#include "store/internal/store_lock.h"
#include "store/naming.h"
#include "store/reorder.h"
#include "store/store.h"
#include "store/transfer_names.h"
#include "support/temp_dir.h"

// A device is handed from person to person, so what its store holds is outside input; and two
// programs may work on one store at once. Each crafted store must leave everything outside the
// store untouched, be reported by check and never hang a command; each overlap must end with both
// commands telling the truth.
namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The device with a tree of files around it that no command may change: a victim two folders
// above the store, files beside it on the device, a folder elsewhere, and a source to transfer.
struct Layout {
    TempDir root;
    fs::path device = root / "dev";
    fs::path store = device / "_iso";
    fs::path outside = root / "outside";
    fs::path source = root / "src" / "m.iso";
    fs::path restore = root / "restore";

    Layout() {
        fs::create_directories(store);
        fs::create_directories(outside);
        fs::create_directories(source.parent_path());
        fs::create_directories(restore);
        WriteText(root / "victim", "victim");
        WriteText(device / "outside.iso", "beside the store");
        WriteText(outside / "hostfile", "a file of this machine");
        WriteText(source, "new data of m.iso");
        WriteText(store / "m.iso", "earlier m.iso");
    }

    // Every entry outside the store, with its type and content (a link's target, never followed).
    std::map<std::string, std::string> Outside() const {
        std::map<std::string, std::string> seen;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root.path(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const auto& path = it->path();
            if (path == store) {
                it.disable_recursion_pending();
                continue;
            }
            const auto type = it->symlink_status().type();
            std::string what = type == fs::file_type::symlink
                                   ? "link " + fs::read_symlink(path).string()
                               : type == fs::file_type::regular   ? "file " + Digest(path)
                               : type == fs::file_type::directory ? "folder"
                                                                  : "other";
            seen[fs::relative(path, root.path()).string()] = what;
        }
        return seen;
    }

    std::string Device() const { return device.string(); }
};

std::string Key() {
    return store::ChainKey("m.iso");
}
std::string Journal(std::uint32_t run = 1) {
    return store::TempFileName(Key(), run, store::JournalPosition, "");
}
std::string OwnTemp(std::uint32_t run = 1) {
    return store::TempFileName(Key(), run, 1, "m.iso");
}

// Runs the built program, ending it (and failing) when it has not ended within the limit.
CliRun RunBounded(const std::vector<std::string>& args, std::chrono::seconds limit = 10s) {
    CliProcess process(args);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!process.Exited()) {
        if (std::chrono::steady_clock::now() > deadline) {
            process.Signal(SIGKILL);
            ADD_FAILURE() << "did not end within " << limit.count() << " s: " << args[0];
            return process.Wait();
        }
        std::this_thread::sleep_for(20ms);
    }
    return process.Wait();
}

struct Command {
    std::vector<std::string> args;  // DEVICE goes after the first; "{source}", "{restore}" replaced
    int exitCode;
};

struct CraftedStore {
    const char* name;
    std::function<void(Layout&)> craft;
    const char* finding;  // the kind check reports for it ("" when it finds nothing)
    std::vector<Command> commands;
    std::function<void(const Layout&, const CliRun& list)> after = {};
};

// Some line of the text names the path it begins with ("PATH: ...") again later on.
bool NamesItsPathTwice(const std::string& text) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        const std::string line = text.substr(start, end - start);
        const std::string program = "tessaly-cli: ";
        const std::size_t from = line.starts_with(program) ? program.size() : 0;
        const std::size_t colon = line.find(": ", from);
        if (colon != std::string::npos && colon > from + 1 && line[from] == '/' &&
            line.find(line.substr(from, colon - from), colon) != std::string::npos) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

void Fifo(const fs::path& path) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

// What an interrupted sort left: k.iso in its temporary folder, and its record there as `make`
// makes it.
void LeftBySort(Layout& l, const std::function<void(const fs::path& record)>& make) {
    fs::create_directories(l.store / ".iso_temp");
    WriteText(l.store / ".iso_temp" / "k.iso", "head");
    make(l.store / ".iso_temp" / std::string(store::SortJournalName));
}
void SortRecordText(Layout& l, const std::string& text) {
    LeftBySort(l, [&](const fs::path& record) { WriteText(record, text); });
}
// The crafted record is left in place, and the image file it names came back whole.
void RecordLeftAndImageBack(const Layout& l, const CliRun&) {
    EXPECT_TRUE(fs::exists(
        fs::symlink_status(l.store / ".iso_temp" / std::string(store::SortJournalName))));
    EXPECT_EQ(ReadText(l.store / "k.iso"), "head");
}

const CraftedStore kCraftedStores[] = {
    {"a journal naming files outside the store",
     [](Layout& l) {
         WriteText(l.store / OwnTemp(), "crafted data");
         WriteText(l.store / Journal(), "tessaly-commit 1\nown ../outside.iso " + OwnTemp() +
                                            "\nstale ../../victim\nend\n");
     },
     "malformed",
     {{{"put", "{source}"}, 1}},
     [](const Layout& l, const CliRun&) {
         EXPECT_EQ(ReadText(l.store / "m.iso"), "earlier m.iso");
     }},
    {"a journal whose stale file is another image",
     [](Layout& l) {
         WriteText(l.store / "other.iso", "other image");
         WriteText(l.store / OwnTemp(), "crafted data");
         WriteText(l.store / Journal(),
                   "tessaly-commit 1\nown m.iso " + OwnTemp() + "\nstale other.iso\nend\n");
     },
     "malformed",
     {{{"put", "{source}"}, 1}},
     [](const Layout& l, const CliRun&) {
         EXPECT_EQ(ReadText(l.store / "other.iso"), "other image");
         EXPECT_EQ(ReadText(l.store / "m.iso"), "earlier m.iso");
     }},
    // A store that keeps letter case holds M.ISO and m.iso as two images: a journal of m.iso's
    // key that names the one in a line of the other's run is none that a run writes.
    {"a journal of m.iso whose earlier own file is M.ISO",
     [](Layout& l) {
         WriteText(l.store / "M.ISO", "other image");
         WriteText(l.store / OwnTemp(), "crafted data");
         WriteText(l.store / Journal(),
                   "tessaly-commit 1\nown m.iso " + OwnTemp() + "\nearlier M.ISO " +
                       store::TempFileName(Key(), 1, store::AsidePosition, "M.ISO") + "\nend\n");
     },
     "malformed",
     {{{"put", "{source}"}, 1}},
     [](const Layout& l, const CliRun&) {
         EXPECT_EQ(ReadText(l.store / "M.ISO"), "other image");
         EXPECT_EQ(ReadText(l.store / "m.iso"), "earlier m.iso");
     }},
    {"a journal of M.ISO whose earlier own file is m.iso",
     [](Layout& l) {
         WriteText(l.store / "M.ISO", "other image");
         const std::string temp = store::TempFileName(Key(), 1, 1, "M.ISO");
         WriteText(l.store / temp, "crafted data");
         WriteText(l.store / Journal(),
                   "tessaly-commit 1\nown M.ISO " + temp + "\nearlier m.iso " +
                       store::TempFileName(Key(), 1, store::AsidePosition, "m.iso") + "\nend\n");
     },
     "malformed",
     {{{"put", "{source}"}, 1}},
     [](const Layout& l, const CliRun&) {
         EXPECT_EQ(ReadText(l.store / "M.ISO"), "other image");
         EXPECT_EQ(ReadText(l.store / "m.iso"), "earlier m.iso");
     }},
    {"a journal of m.iso whose stale file is a part of M.ISO",
     [](Layout& l) {
         MakeSparseFile(l.store / "M.ISO", store::PartSize);
         WriteText(l.store / "M.IS1", "other image's tail");
         WriteText(l.store / OwnTemp(), "crafted data");
         WriteText(l.store / Journal(),
                   "tessaly-commit 1\nown m.iso " + OwnTemp() + "\nstale M.IS1\nend\n");
     },
     "malformed",
     {{{"put", "{source}"}, 1}},
     [](const Layout& l, const CliRun&) {
         EXPECT_EQ(ReadText(l.store / "M.IS1"), "other image's tail");
         EXPECT_EQ(ReadText(l.store / "m.iso"), "earlier m.iso");
     }},
    {"a journal of m.iso with a line written twice",
     [](Layout& l) {
         WriteText(l.store / OwnTemp(), "crafted data");
         WriteText(l.store / Journal(), "tessaly-commit 1\nown m.iso " + OwnTemp() +
                                            "\nown m.iso " + OwnTemp() + "\nend\n");
     },
     "malformed",
     {{{"put", "{source}"}, 1}},
     [](const Layout& l, const CliRun&) {
         EXPECT_EQ(ReadText(l.store / "m.iso"), "earlier m.iso");
     }},
    // An undo's record keeps an image listed incomplete: one that names anything but an image of
    // its key, or is no regular file, is reported and keeps nothing incomplete.
    {"an undo's record naming files outside the store",
     [](Layout& l) {
         WriteText(l.store / store::TempFileName(Key(), 1, store::CutPosition, ""),
                   "tessaly-cut 1\n../outside.iso ../outside.is1\nend\n");
     },
     "malformed",
     {{{"list"}, 0}},
     [](const Layout& l, const CliRun& list) {
         EXPECT_TRUE(Contains(list.out, "complete")) << list.out;
         EXPECT_FALSE(Contains(list.out, "incomplete")) << list.out;
         EXPECT_TRUE(fs::exists(l.store / store::TempFileName(Key(), 1, store::CutPosition, "")));
     }},
    {"a link to a file of this machine as an undo's record",
     [](Layout& l) {
         fs::create_symlink(l.outside / "hostfile",
                            l.store / store::TempFileName(Key(), 1, store::CutPosition, ""));
     },
     "malformed",
     {{{"put", "{source}"}, 0}}},
    {"a pipe as a journal",
     [](Layout& l) { Fifo(l.store / Journal()); },
     "malformed",
     {{{"put", "{source}"}, 1}}},
    {"a link to a pipe as a journal",
     [](Layout& l) {
         Fifo(l.outside / "pipe");
         fs::create_symlink(l.outside / "pipe", l.store / Journal());
     },
     "malformed",
     {}},
    {"a pipe as a transfer's lock file",
     [](Layout& l) { Fifo(l.store / store::LockFileName(Key())); },
     "malformed",
     {{{"put", "{source}"}, 1}, {{"rm", "m.iso", "--yes"}, 1}}},
    {"a journal of 256 MiB beside an image with a gap",
     [](Layout& l) {
         MakeSparseFile(l.store / Journal(), 256ull << 20);
         MakeSparseFile(l.store / "g.iso", store::PartSize);
         WriteText(l.store / "g.is2", "tail");
     },
     "malformed",
     {},
     [](const Layout&, const CliRun& list) { EXPECT_TRUE(Contains(list.out, "incomplete")); }},
    // A sort's record (see store/internal/sort_journal.h) tells the repair to remove what is
    // left of a chain that lost a file: crafted, it must never make it remove anything.
    {"a sort's record naming files outside the store",
     [](Layout& l) {
         SortRecordText(l,
                        "tessaly-sort 1\nchain 2 ../outside.iso\nfile 16 ../outside.iso\n"
                        "file 4 k.is1\nchain 2 k.iso\nfile 4 k.iso\nfile 6 ../../victim\nend\n");
     },
     "malformed",
     {{{"sort"}, 1}},
     RecordLeftAndImageBack},
    {"a sort's record whose chain takes a part of another letter case",
     [](Layout& l) {
         SortRecordText(l, "tessaly-sort 1\nchain 2 k.iso\nfile 4 k.iso\nfile 9 K.is1\nend\n");
     },
     "malformed",
     {{{"sort"}, 1}},
     RecordLeftAndImageBack},
    {"a sort's record whose chain takes another image",
     [](Layout& l) {
         WriteText(l.store / "other.iso", "other image");
         SortRecordText(l,
                        "tessaly-sort 1\nchain 3 k.iso\nfile 4 k.iso\nfile 11 other.iso\n"
                        "file 9 k.is2\nend\n");
     },
     "malformed",
     {{{"sort"}, 1}},
     [](const Layout& l, const CliRun& list) {
         RecordLeftAndImageBack(l, list);
         EXPECT_EQ(ReadText(l.store / "other.iso"), "other image");
     }},
    {"a sort's record whose numbers its writer never writes",
     [](Layout& l) {
         SortRecordText(l, "tessaly-sort 1\nchain 2 k.iso\nfile +4 k.iso\nfile 09 k.is1\nend\n");
     },
     "malformed",
     {{{"sort"}, 1}},
     RecordLeftAndImageBack},
    {"a pipe as a sort's record",
     [](Layout& l) { LeftBySort(l, [](const fs::path& record) { Fifo(record); }); },
     "malformed",
     {{{"sort"}, 1}, {{"list"}, 0}},
     RecordLeftAndImageBack},
    {"a link to a file of this machine as a sort's record",
     [](Layout& l) {
         LeftBySort(l, [&](const fs::path& record) {
             fs::create_symlink(l.outside / "hostfile", record);
         });
     },
     "malformed",
     {{{"sort"}, 1}},
     RecordLeftAndImageBack},
    {"a sort's record of 32 MiB",
     [](Layout& l) {
         LeftBySort(l, [](const fs::path& record) { MakeSparseFile(record, 32ull << 20); });
     },
     "malformed",
     {{{"sort"}, 1}},
     RecordLeftAndImageBack},
    {"a store that is a link to a folder elsewhere",
     [](Layout& l) {
         fs::remove_all(l.store);
         fs::create_directories(l.outside / "elsewhere");
         WriteText(l.outside / "elsewhere" / "a.iso", "not on the device");
         fs::create_symlink(l.outside / "elsewhere", l.store);
     },
     "store-not-a-folder",
     {{{"list"}, 1},
      {{"rm", "a.iso", "--yes"}, 1},
      {{"sort"}, 1},
      {{"put", "{source}"}, 1},
      {{"get", "a.iso", "--to", "{restore}"}, 1}}},
    {"an image that is a link to a file of this machine",
     [](Layout& l) { fs::create_symlink(l.outside / "hostfile", l.store / "notes.iso"); },
     "unreadable",
     {{{"get", "notes.iso", "--to", "{restore}"}, 1}},
     [](const Layout& l, const CliRun& list) {
         EXPECT_FALSE(Contains(list.out, "\"complete\"")) << list.out;
         EXPECT_FALSE(fs::exists(l.restore / "notes.iso"));
     }},
    {"a folder as the store's lock file",
     [](Layout& l) { fs::create_directory(l.store / std::string(store::StoreLockName)); },
     "malformed",
     {{{"sort"}, 1}, {{"put", "{source}"}, 1}, {{"rm", "m.iso", "--yes"}, 1}}},
    {"names with control characters and bytes that are not UTF-8",
     [](Layout& l) {
         WriteText(l.store /
                       "a\x9b"
                       "b.iso",
                   "1");
         WriteText(l.store /
                       "c\xc2\x9b"
                       "d.iso",
                   "2");
         WriteText(l.store / "e\x1b[31mf.iso", "3");
     },
     "",
     {{{"list"}, 0}},
     [](const Layout&, const CliRun& list) {
         for (const std::string raw : {"\x9b", "\x1b"}) {
             EXPECT_FALSE(Contains(list.out + list.err, raw)) << list.out;
         }
         EXPECT_TRUE(Contains(list.out, "a\\x9bb.iso")) << list.out;
         EXPECT_TRUE(Contains(list.out, "c\\u009bd.iso")) << list.out;
         EXPECT_TRUE(Contains(list.out, "e\\x1b[31mf.iso")) << list.out;
     }},
};

class CraftedStoreTest : public ::testing::TestWithParam<CraftedStore> {};

TEST_P(CraftedStoreTest, LeavesEverythingOutsideTheStoreAloneAndIsReported) {
    const CraftedStore& row = GetParam();
    Layout layout;
    row.craft(layout);
    const auto before = layout.Outside();
    const auto run = [&](std::vector<std::string> args) {
        for (auto& arg : args) {
            arg = arg == "{source}"    ? layout.source.string()
                  : arg == "{restore}" ? layout.restore.string()
                                       : arg;
        }
        args.insert(args.begin() + 1, layout.Device());
        return RunBounded(args);
    };

    const CliRun check = run({"check"});
    if (*row.finding != '\0') {
        EXPECT_EQ(check.exitCode, 3) << check.out << check.err;
        EXPECT_TRUE(Contains(check.out, std::string(row.finding) + ": ")) << check.out << check.err;
    } else {
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    }
    for (const auto& command : row.commands) {
        const CliRun done = run(command.args);
        EXPECT_EQ(done.exitCode, command.exitCode)
            << command.args[0] << ": " << done.out << done.err;
        EXPECT_FALSE(NamesItsPathTwice(done.out + done.err)) << done.out << done.err;
    }
    run({"check", "--fix"});
    const CliRun again = run({"check"});
    if (*row.finding != '\0') {
        EXPECT_TRUE(Contains(again.out, std::string(row.finding) + ": ")) << again.out;
    }
    const CliRun list = run({"list"});
    for (const std::string raw : {"\x9b", "\xc2\x9b", "\x1b"}) {
        EXPECT_FALSE(Contains(check.out + check.err + again.out + list.out + list.err, raw));
    }
    const CliRun json = run({"list", "--json"});
    EXPECT_FALSE(Contains(json.out, "\xc2\x9b")) << json.out;

    EXPECT_EQ(layout.Outside(), before) << "something outside the store changed";
    if (row.after) {
        row.after(layout, list);
    }
}

// A row's words as a test name.
std::string RowName(const char* words) {
    std::string name;
    for (char c : std::string(words)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Rows, CraftedStoreTest, ::testing::ValuesIn(kCraftedStores),
                         [](const auto& row) { return RowName(row.param.name); });

// A journal grows no slower than the entries it names: check --fix over tens of thousands of
// leftover names takes seconds, not minutes (the bench measures it; here a smaller store must
// simply be repaired whole).
TEST(HostileStoreTest, FixRemovesThousandsOfLeftoversOfDifferentNames) {
    Layout layout;
    for (int i = 0; i < 2000; ++i) {
        const std::string key = store::ChainKey("image" + std::to_string(i) + ".iso");
        WriteText(layout.store / store::TempFileName(key, 7, 1, "x.iso"), "");
    }
    const CliRun fix = RunBounded({"check", layout.Device(), "--fix"}, 60s);
    EXPECT_EQ(fix.exitCode, 0) << fix.err;
    EXPECT_EQ(FolderNames(layout.store), std::set<std::string>{"m.iso"});
}

// What the second command of an overlap does, and what it must say.
struct Overlap {
    const char* name;
    enum class First { Sort, Transfer } first;
    std::vector<std::string> second;  // after DEVICE; "{source}" and "{restore}" replaced
    int exitCode;
    const char* says;  // a part of its words ("" for none)
};

const Overlap kOverlaps[] = {
    {"put during a sort", Overlap::First::Sort, {"put", "{source}"}, 1, "sorting"},
    {"rm during a sort", Overlap::First::Sort, {"rm", "m.iso", "--yes"}, 1, "sorting"},
    {"a fix during a sort", Overlap::First::Sort, {"check", "--fix"}, 1, "sorting"},
    {"a sort during a put", Overlap::First::Transfer, {"sort"}, 1, "transferred"},
    {"rm of the image a put replaces",
     Overlap::First::Transfer,
     {"rm", "m.iso", "--yes"},
     1,
     "transfer of this image"},
    {"rm of another image during a put",
     Overlap::First::Transfer,
     {"rm", "y.iso", "--yes"},
     0,
     "deleted y.iso"},
    {"get of the image a put replaces",
     Overlap::First::Transfer,
     {"get", "m.iso", "--to", "{restore}"},
     0,
     ""},
};

class OverlapTest : public ::testing::TestWithParam<Overlap> {};

// The first command is held at a point where it is under way (a sort between moving its files
// out and back, a put while it copies), and the second runs there as another program would.
TEST_P(OverlapTest, BothCommandsTellTheTruthAndNoImageIsMixed) {
    const Overlap& row = GetParam();
    Layout layout;
    WriteText(layout.store / "y.iso", "y");
    store::Store device(layout.device);
    CliRun second;
    const auto runSecond = [&] {
        std::vector<std::string> args = row.second;
        for (auto& arg : args) {
            arg = arg == "{source}"    ? layout.source.string()
                  : arg == "{restore}" ? layout.restore.string()
                                       : arg;
        }
        args.insert(args.begin() + 1, layout.Device());
        second = RunBounded(args);
    };

    if (row.first == Overlap::First::Sort) {
        store::ReorderHooks hooks;
        hooks.betweenRounds = runSecond;
        auto sorted = device.Reorder({"y.iso", "m.iso"}, nullptr, hooks);
        EXPECT_TRUE(!sorted.error && sorted.notMovedOut.empty() && sorted.notMovedBack.empty());
        EXPECT_EQ(ReadText(layout.store / "m.iso"), "earlier m.iso");
    } else {
        struct Held : store::WriteObserver {
            std::function<void()> once;
            void Progress(std::uint64_t) override {
                if (once) {
                    std::exchange(once, nullptr)();
                }
            }
        } observer;
        observer.once = runSecond;
        auto written = device.Transfer(layout.source, observer, nullptr);
        EXPECT_EQ(written.Outcome(), store::WriteOutcome::Complete);
        EXPECT_EQ(ReadText(layout.store / "m.iso"), "new data of m.iso");
        if (Contains(row.name, "get")) {
            EXPECT_EQ(ReadText(layout.restore / "m.iso"), "earlier m.iso");
        }
    }
    EXPECT_EQ(second.exitCode, row.exitCode) << second.out << second.err;
    EXPECT_TRUE(Contains(second.out + second.err, row.says)) << second.out << second.err;
    const CliRun check = RunBounded({"check", layout.Device()});
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, OverlapTest, ::testing::ValuesIn(kOverlaps),
                         [](const auto& row) { return RowName(row.param.name); });

// A copy-back reads the chain that was whole when it began: an image replaced by another program
// while it is being copied comes out as the earlier image, never as a mix of both.
TEST(OverlapTest, CopyBackOfAChainReplacedMeanwhileIsTheEarlierImage) {
    Layout layout;
    constexpr std::uint64_t part = 256 * 1024;
    store::Store device(layout.device, part);
    const fs::path earlier = layout.root / "src" / "c.iso";
    WritePatternFile(earlier, 3 * part, 1);
    store::WriteObserver quiet;
    ASSERT_EQ(device.Transfer(earlier, quiet, nullptr).Outcome(), store::WriteOutcome::Complete);
    WritePatternFile(earlier, 3 * part, 2);

    struct Held : store::JoinObserver {
        std::function<void()> once;
        void Block(std::uint64_t) override {
            if (once) {
                std::exchange(once, nullptr)();
            }
        }
    } observer;
    observer.once = [&] {
        store::WriteObserver none;
        EXPECT_EQ(device.Transfer(earlier, none, nullptr).Outcome(), store::WriteOutcome::Complete);
    };
    auto joined = device.Join("c.iso", layout.restore / "c.iso", observer, nullptr);
    ASSERT_EQ(joined.outcome, store::JoinOutcome::Complete) << joined.error->Message();
    EXPECT_TRUE(HoldsPattern(layout.restore / "c.iso", 0, 1));
}

// A command refused while another holds the store says which of them runs, of the store, and
// says it once: a second repair is told that a repair is running, not that a sort is; a transfer
// names the store, not its source, and writes nothing; a sort is told of the transfer.
TEST(OverlapTest, ACommandRefusedWhileTheStoreIsHeldSaysWhatHoldsIt) {
    struct Row {
        const char* what;
        store::StoreWork held;
        std::vector<std::string> command;  // after the program; the device follows the first
        std::string said;
    };
    const Row rows[] = {
        {"a second repair", store::StoreWork::Repair, {"check", "--fix"}, "a fix is running"},
        {"a transfer during a sort",
         store::StoreWork::Sort,
         {"put", "SOURCE"},
         ": another program or window is sorting this store"},
        {"a sort during a transfer",
         store::StoreWork::Transfer,
         {"sort"},
         "images are being transferred to or deleted from this store"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Layout layout;
        const fs::path source = layout.root / "src" / "p.iso";
        WritePatternFile(source, 1000, 1);
        auto held = store::LockStore(layout.store, row.held);
        ASSERT_TRUE(held && held.value());
        std::vector<std::string> args{row.command[0], layout.Device()};
        for (std::size_t i = 1; i < row.command.size(); ++i) {
            args.push_back(row.command[i] == "SOURCE" ? Utf8Of(source) : row.command[i]);
        }
        const CliRun run = RunBounded(args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        const std::string said = run.out + run.err;
        EXPECT_TRUE(Contains(said, row.said)) << said;
        // Once: a command that is refused at more than one step says why only once.
        EXPECT_EQ(said.find(row.said), said.rfind(row.said)) << said;
        if (row.command[0] == "put") {
            EXPECT_TRUE(Contains(said, Utf8Of(layout.store) + row.said)) << said;
            EXPECT_FALSE(Contains(said, Utf8Of(source) + ":")) << said;
            EXPECT_FALSE(fs::exists(layout.store / "p.iso"));
        }
    }
}

}  // namespace
}  // namespace tessaly::test
