#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "store/check.h"
#include "store/fix.h"
#include "store/image_status.h"
#include "store/internal/sort_journal.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/reorder.h"
#include "support/fat32_volume.h"
#include "support/immutable.h"
#include "support/killed_sort.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using test::FolderOrder;
using test::TempDir;

// The entries of `order` that are among `names`, in the order `order` has them.
std::vector<std::string> Among(const std::vector<std::string>& order,
                               const std::vector<std::string>& names) {
    // A name that `order` lacks is simply absent from the result, so comparing the result with the
    // full list of names also catches a lost file, not only a wrong order.
    std::vector<std::string> kept;
    for (const auto& name : order) {
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            kept.push_back(name);
        }
    }
    return kept;
}

// Each file holds its own name, so a file that lost or swapped its content shows.
void MakeFiles(const fs::path& folder, const std::vector<std::string>& names) {
    // The files are made in the order given, so on FAT the list is also the folder's starting
    // order.
    for (const auto& name : names) {
        test::WriteText(folder / name, name);
    }
}

// Looks only at the names given: an extra entry in the folder goes unnoticed here, so tests that
// care about those compare the folder's names or count as well.
void ExpectFilesIntact(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        EXPECT_EQ(test::ReadText(folder / name), name) << name;
    }
}

// The listing as image name -> its parts, in listing order.
std::map<std::string, std::vector<std::string>> Listed(const fs::path& store) {
    auto listed = ListStore(store);
    EXPECT_TRUE(listed.ok());
    // The map sorts images by name, so two listings compare equal whatever order the folder gives
    // the images in. The parts stay a vector, and their order does count.
    std::map<std::string, std::vector<std::string>> images;
    if (listed) {
        for (const auto& image : listed.value()) {
            images[image.name] = image.parts;
        }
    }
    return images;
}

TEST(FreeTempFolderTest, TakesTheFirstNameNoEntryHolds) {
    struct Case {
        const char* label;
        std::vector<std::string> folders;
        std::vector<std::string> files;
        const char* expected;  // nullptr: none free
    };
    // With the bare ".iso_temp" these 101 names, 0 to 100, are all the candidates there are: 102
    // in total.
    std::vector<std::string> allNumbered;
    for (int i = 0; i <= 100; ++i) {
        allNumbered.push_back(".iso_temp" + std::to_string(i));
    }
    // Drops ".iso_temp100", so the search has to go through to its very last candidate.
    std::vector<std::string> allButLast(allNumbered.begin(), allNumbered.end() - 1);
    const Case cases[] = {
        {"empty store", {}, {}, ".iso_temp"},
        {"leftover folder", {".iso_temp"}, {}, ".iso_temp0"},
        {"a file holds the names", {".iso_temp0"}, {".iso_temp"}, ".iso_temp1"},
        {"only the last is free", allButLast, {".iso_temp"}, ".iso_temp100"},
        {"all taken", allNumbered, {".iso_temp"}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        for (const auto& name : c.folders) {
            fs::create_directory(dir / name);
        }
        // A plain file blocks a candidate name just as a folder does, which is why the cases mix
        // the two.
        MakeFiles(dir.path(), c.files);
        auto free = FreeTempFolder(dir.path());
        if (c.expected == nullptr) {
            EXPECT_FALSE(free.has_value());
        } else {
            ASSERT_TRUE(free.has_value());
            EXPECT_EQ(*free, dir / c.expected);
        }
    }
}

// FAT keeps entries in the order they were made: the reorder shows there.
TEST(ReorderStoreFat32Test, RecreatesTheEntriesInTheGivenOrder) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    fs::path store = volume->root() / "_iso";
    fs::create_directory(store);
    // The text files are not in `order` below. They stand at both ends of the folder to show that
    // entries the caller did not name keep their places among themselves.
    MakeFiles(store, {"x.txt", "a.iso", "a.is1", "b.iso", "c.iso", "c.is1", "z.txt"});
    // A leftover of an interrupted reorder stays as it is.
    fs::create_directory(store / ".iso_temp");
    MakeFiles(store / ".iso_temp", {"old.iso"});
    std::vector<std::string> before = FolderOrder(store);
    const std::vector<std::string> order = {"c.iso", "c.is1", "b.iso", "a.iso", "a.is1"};

    auto result = ReorderStore(store, order);

    EXPECT_TRUE(result.Clean());
    // The leftover holds ".iso_temp", so the reorder takes the next free name. The result still
    // tells that path after the folder itself is gone.
    EXPECT_EQ(result.tempFolder, store / ".iso_temp0");
    EXPECT_TRUE(result.tempRemoved);
    EXPECT_FALSE(fs::exists(store / ".iso_temp0"));
    ExpectFilesIntact(store, order);
    ExpectFilesIntact(store / ".iso_temp", {"old.iso"});

    std::vector<std::string> after = FolderOrder(store);
    EXPECT_EQ(Among(after, order), order);
    const std::vector<std::string> untouched = {"x.txt", "z.txt", ".iso_temp"};
    // Only the relative order of these three is compared. Where they stand among the images may
    // change, as the images are entered anew.
    EXPECT_EQ(Among(after, untouched), Among(before, untouched));

    // The image on disk holds the same order that fusefat showed.
    std::string why;
    // Unmounting comes before the image is read from outside the mount, so that what was written
    // has reached it. Nothing below may use `store` any more.
    ASSERT_TRUE(volume->Unmount(why)) << why;
    // Without mdir this second look is left out, unless fixtures are required: then it runs
    // regardless, so a missing tool does not pass in silence.
    if (!test::FindProgram("mdir").empty() || test::FixturesRequired()) {
        EXPECT_EQ(test::ImageFolderOrder(volume->image(), "_iso"), after);
    }
}

// A long name needs more directory slots than a short one; FAT puts each entry into the first
// gap that fits, so a short name can pass a long one. The reorder must say so.
TEST(ReorderStoreFat32Test, ReportsAnOrderTheFolderDidNotKeep) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    fs::path store = volume->root() / "_iso";
    fs::create_directory(store);
    const std::string longName = "b_with_a_much_longer_name_than_the_others.iso";
    // The long name has 45 characters: at 13 per slot that is four slots, plus one for the short
    // entry. notes.txt stays in place and keeps the small gap of a.iso apart from the larger one
    // behind it. Going back, the long name does not fit the first gap and lands after notes.txt;
    // c.iso then fits the first gap and ends up ahead of it.
    MakeFiles(store, {"a.iso", "notes.txt", longName, "c.iso"});
    const std::vector<std::string> order = {longName, "c.iso", "a.iso"};

    auto result = ReorderStore(store, order);

    EXPECT_NE(Among(FolderOrder(store), order), order);
    EXPECT_FALSE(result.orderKept);
    // Told by the mount's type: the gaps are the reason, not a file system without an order.
    EXPECT_EQ(result.entryOrder, EntryOrder::Fat) << result.fileSystem;
    EXPECT_FALSE(result.KeepsNoDirectoryOrder());
    // An order that was not kept is enough to make the result not clean, though each file came
    // back and the temporary folder is gone.
    EXPECT_FALSE(result.Clean());
    EXPECT_TRUE(result.notMovedOut.empty());
    EXPECT_TRUE(result.notMovedBack.empty());
    EXPECT_TRUE(result.tempRemoved);
    ExpectFilesIntact(store, {"a.iso", "notes.txt", longName, "c.iso"});
}

TEST(ReorderStoreTest, NamesThatAreNoStoreEntryAreNotMoved) {
    TempDir dir;
    fs::path store = dir / "dev" / "_iso";
    fs::create_directories(store);
    MakeFiles(store, {"a.iso", "b.iso"});
    MakeFiles(dir / "dev", {"outside.iso"});

    // The length 7 keeps the null character and the "x" after it inside the last name. Built from
    // the bare literal, the string would end at the null and be "b.iso", a valid entry.
    auto result = ReorderStore(store, {"a.iso", "", ".", "..", "../outside.iso", "missing.iso",
                                       "a.iso", std::string("b.iso\0x", 7)});

    std::vector<std::string> notMoved;
    for (const auto& error : result.notMovedOut) {
        notMoved.push_back(error.path);
    }
    // Names that cannot be an entry of the store are reported just as they were given. The other
    // two are reported by full path: missing.iso, and the second a.iso, which the first mention
    // had already moved out.
    EXPECT_EQ(notMoved, (std::vector<std::string>{
                            "", ".", "..", "../outside.iso", (store / "missing.iso").string(),
                            (store / "a.iso").string(), std::string("b.iso\0x", 7)}));
    EXPECT_TRUE(result.notMovedBack.empty());
    EXPECT_TRUE(result.tempRemoved);
    ExpectFilesIntact(store, {"a.iso", "b.iso"});
    ExpectFilesIntact(dir / "dev", {"outside.iso"});
    // The two are the store and outside.iso: nothing was dropped beside the store.
    EXPECT_EQ(FolderOrder(dir / "dev").size(), 2u);
}

TEST(ReorderStoreTest, EntryThatAppearedMeanwhileIsNotReplaced) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso", "c.iso"});

    ReorderHooks hooks;
    // The hook runs when all three files are out and none is back, the moment at which another
    // program could take a name that looks free.
    hooks.betweenRounds = [&] { test::WriteText(store / "b.iso", "new b"); };
    auto result = ReorderStore(store, {"c.iso", "b.iso", "a.iso"}, nullptr, hooks);

    EXPECT_FALSE(result.Clean());
    ASSERT_EQ(result.notMovedBack.size(), 1u);
    // The error names the file where it lies now, in the temporary folder, so the old b.iso can
    // still be found. That folder is kept because it is not empty.
    EXPECT_EQ(result.notMovedBack[0].path, (result.tempFolder / "b.iso").string());
    EXPECT_FALSE(result.tempRemoved);
    EXPECT_EQ(test::ReadText(store / "b.iso"), "new b");
    ExpectFilesIntact(result.tempFolder, {"b.iso"});
    // The blocked b.iso is second of three, so a.iso coming back shows that one failure does not
    // end the round.
    ExpectFilesIntact(store, {"a.iso", "c.iso"});
}

// Without a new temporary folder of its own, a move would put files into whatever holds that
// name, or nowhere: nothing may move.
TEST(ReorderStoreTest, NothingMovesWhenEveryTemporaryNameIsTaken) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso"});
    MakeFiles(store, {".iso_temp"});
    for (int i = 0; i <= 100; ++i) {
        fs::create_directory(store / (".iso_temp" + std::to_string(i)));
    }

    auto result = ReorderStore(store, {"b.iso", "a.iso"});

    ASSERT_TRUE(result.error.has_value());
    EXPECT_FALSE(result.Clean());
    EXPECT_TRUE(result.notMovedOut.empty());
    EXPECT_TRUE(result.tempFolder.empty());
    ExpectFilesIntact(store, {"a.iso", "b.iso"});
    // Two images plus the 102 taken names: ".iso_temp" and the numbers 0 to 100.
    EXPECT_EQ(FolderOrder(store).size(), 2u + 102u);
}

TEST(ReorderStoreTest, NothingMovesWhenTheTemporaryFolderCannotBeMade) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso"});
    // Locked only after the files are made, since from here on the folder takes no new entry.
    test::Immutable locked(store);
    // Without the flag the temporary folder could be made and the reorder would go through, so
    // there would be no failure to check.
    if (!locked.applied()) {
        GTEST_SKIP() << "no immutable flag on this file system: a store that refuses new "
                        "entries cannot be made";
    }

    auto result = ReorderStore(store, {"b.iso", "a.iso"});

    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, std::errc::operation_not_permitted);
    EXPECT_TRUE(result.notMovedOut.empty());
    ExpectFilesIntact(store, {"a.iso", "b.iso"});
    EXPECT_EQ(FolderOrder(store).size(), 2u);
}

TEST(EntryOrderTest, TheFatFamilyKeepsTheOrderOfMakingOthersTheirOwnOrder) {
    struct Case {
        const char* type;
        EntryOrder expected;
    };
    // "fuse" and "fuseblk" tell only how the file system is mounted, not which one it is, so they
    // stay Unknown, like an empty type. A subtype settles it: "fuse.fusefat" is Fat, "fuse.sshfs"
    // is Own.
    const Case cases[] = {
        {"vfat", EntryOrder::Fat},        {"msdos", EntryOrder::Fat},
        {"exfat", EntryOrder::Fat},       {"fuse.fusefat", EntryOrder::Fat},
        {"fat32", EntryOrder::Fat},       {"ext4", EntryOrder::Own},
        {"tmpfs", EntryOrder::Own},       {"btrfs", EntryOrder::Own},
        {"xfs", EntryOrder::Own},         {"overlay", EntryOrder::Own},
        {"ntfs", EntryOrder::Own},        {"fuse.sshfs", EntryOrder::Own},
        {"", EntryOrder::Unknown},        {"fuse", EntryOrder::Unknown},
        {"fuseblk", EntryOrder::Unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EntryOrderOf(c.type), c.expected) << c.type;
    }
}

// The test folder's own file system: ext4, xfs and the like return entries in hash order, which
// a rewrite in another order does not change.
TEST(ReorderStoreTest, AFileSystemWithoutADirectoryOrderIsNamedAsTheReason) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directory(store);
    MakeFiles(store, {"a.iso", "b.iso", "c.iso", "d.iso", "e.iso", "f.iso"});
    std::vector<std::string> order = FolderOrder(store);
    // Reversing what the folder shows now asks for an order that surely differs from it, so a
    // folder that ignores the rewrite cannot pass by chance.
    std::reverse(order.begin(), order.end());

    auto result = ReorderStore(store, order);

    // On a file system that does keep the order there is no reason to name, so the checks below
    // would not apply.
    if (result.orderKept) {
        GTEST_SKIP() << platform::FileSystemTypeOf(store) << " keeps the order entries are made in";
    }
    EXPECT_EQ(result.fileSystem, platform::FileSystemTypeOf(store));
    EXPECT_FALSE(result.fileSystem.empty());
    EXPECT_EQ(result.entryOrder, EntryOrder::Own) << result.fileSystem;
    EXPECT_TRUE(result.KeepsNoDirectoryOrder());
    EXPECT_FALSE(result.Clean());
    ExpectFilesIntact(store, order);
}

// A stop is seen before each file is moved out; whatever is out goes back, and moving back is
// never stopped.
TEST(ReorderStoreTest, AStopEndsTheMovingOutAndEveryFileMovedOutGoesBack) {
    const std::vector<std::string> names = {"c.iso", "c.is1", "b.iso", "a.iso", "a.is1"};
    struct Case {
        const char* label;
        std::size_t stopAfter;  // renames made when the stop is requested
        bool stopped;
        std::size_t movedOut;
    };
    // Five files make ten renames: 1 to 5 move out, 6 to 10 move back. A stop after 2 is seen
    // before the third file, so two go out and two come back. A stop after 5 finds no file left to
    // move out, and one after 7 falls in the way back, so neither counts as stopped.
    const Case cases[] = {
        {"before anything", 0, true, 0},
        {"after two moved out", 2, true, 2},
        {"after the last moved out", 5, false, 5},
        {"while moving back", 7, false, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::path store = dir / "_iso";
        fs::create_directory(store);
        MakeFiles(store, names);
        // The hook first runs after a rename, so a stop before anything has to be set from the
        // start.
        std::atomic<bool> stop{c.stopAfter == 0};
        std::size_t renames = 0;
        ReorderHooks hooks;
        hooks.afterRename = [&](std::size_t done) {
            renames = done;
            if (done == c.stopAfter) {
                stop = true;
            }
        };

        auto result = ReorderStore(store, names, &stop, hooks);

        EXPECT_EQ(result.stopped, c.stopped);
        EXPECT_EQ(result.movedOut, c.movedOut);
        EXPECT_EQ(renames, 2 * c.movedOut);  // each one out went back
        EXPECT_TRUE(result.notMovedOut.empty());
        EXPECT_TRUE(result.notMovedBack.empty());
        // Only a stopped run is held to be not clean. For the others it depends on whether the
        // test folder's file system keeps the order, which is not the matter here.
        EXPECT_FALSE(result.Clean() && c.stopped);
        EXPECT_EQ(test::FolderNames(store), std::set<std::string>(names.begin(), names.end()));
        ExpectFilesIntact(store, names);
    }
}

// A reorder killed at any rename strands what it had moved out: those images vanish from the
// listing. RecoverStrandedFiles brings every file back with its content.
TEST(RecoverStrandedFilesFat32Test, BringsBackWhatAKilledReorderLeftAtAnyRename) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    fs::path store = volume->root() / "_iso";
    const std::vector<std::string> files = {"a.iso", "a.is1", "a.is2", "b.iso", "c.iso", "c.is1"};
    const std::map<std::string, std::vector<std::string>> images = {
        {"a.iso", {"a.is1", "a.is2"}}, {"b.iso", {}}, {"c.iso", {"c.is1"}}};
    const std::vector<std::string> order = {"c.iso", "c.is1", "b.iso", "a.iso", "a.is1", "a.is2"};
    for (std::size_t killAt : {1, 4, 6, 8, 11}) {
        SCOPED_TRACE("killed after rename " + std::to_string(killAt));
        fs::remove_all(store);
        fs::create_directory(store);
        MakeFiles(store, files);

        ASSERT_EQ(test::KillReorderAfter(store, order, killAt), 128 + SIGKILL);
        const std::set<std::string> stranded = test::StrandedAfter(order, killAt);
        // With the sort's record of the chains it moves.
        std::set<std::string> left = stranded;
        left.insert(std::string(SortJournalName));
        ASSERT_EQ(test::FolderNames(store / ".iso_temp"), left);
        EXPECT_NE(Listed(store), images);

        auto recovery = RecoverStrandedFiles(store);

        EXPECT_EQ(std::set<std::string>(recovery.movedBack.begin(), recovery.movedBack.end()),
                  stranded);
        EXPECT_TRUE(recovery.Clean());
        EXPECT_EQ(recovery.removedFolders, std::vector<fs::path>{store / ".iso_temp"});
        EXPECT_EQ(test::FolderNames(store), std::set<std::string>(files.begin(), files.end()));
        ExpectFilesIntact(store, files);
        EXPECT_EQ(Listed(store), images);
    }
}

TEST(RecoverStrandedFilesTest, NeverReplacesAnEntryAndClearsOnlyTemporaryFolders) {
    struct Case {
        const char* label;
        std::vector<std::string> files;  // under the store, each holding its own path
        std::vector<std::string> movedBack;
        std::vector<std::string> notMovedBack;  // paths under the store, as reported
        std::set<std::string> storeAfter;       // the store's entries afterwards
    };
    // A path ending in a slash stands for an empty folder. Folder numbers may have gaps, as with 3
    // and 12. Where two folders hold the same name, ".iso_temp" is emptied before ".iso_temp0", so
    // its a.iso goes back and the other stays. In the last case ".iso_temp" is a plain file and
    // the next two names do not fit the pattern, so all three stay.
    const Case cases[] = {
        {"files of two interrupted sorts and an empty folder",
         {".iso_temp/a.iso", ".iso_temp/a.is1", ".iso_temp12/b.iso", ".iso_temp3/", "c.iso"},
         {"a.iso", "a.is1", "b.iso"},
         {},
         {"a.iso", "a.is1", "b.iso", "c.iso"}},
        {"a name taken in the store meanwhile",
         {".iso_temp/a.iso", ".iso_temp/b.iso", "a.iso"},
         {"b.iso"},
         {".iso_temp/a.iso"},
         {"a.iso", "b.iso", ".iso_temp"}},
        {"the same name in two folders",
         {".iso_temp/a.iso", ".iso_temp0/a.iso"},
         {"a.iso"},
         {".iso_temp0/a.iso"},
         {"a.iso", ".iso_temp0"}},
        {"names of no temporary folder; a folder in one moves back whole",
         {".iso_temp", ".iso_tempx/a.iso", "iso_temp/b.iso", ".iso_temp1/sub/c.iso"},
         {"sub"},
         {},
         {".iso_temp", ".iso_tempx", "iso_temp", "sub"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        fs::path store = dir / "_iso";
        fs::create_directory(store);
        for (const auto& file : c.files) {
            // For ".iso_temp3/" the parent path is ".iso_temp3" itself, so this line already makes
            // the empty folder and there is no file to write.
            fs::create_directories((store / file).parent_path());
            if (!file.ends_with('/')) {
                test::WriteText(store / file, file);
            }
        }

        auto recovery = RecoverStrandedFiles(store);

        EXPECT_EQ(recovery.movedBack, c.movedBack);
        std::vector<std::string> notMoved;
        for (const auto& error : recovery.notMovedBack) {
            // The reported paths start with this run's temporary folder; cut down to the part
            // under the store, they can be compared with the table.
            notMoved.push_back(fs::path(error.path).lexically_relative(store).string());
            EXPECT_EQ(error.kind, ErrorKind::Exists) << error.Message();
        }
        EXPECT_EQ(notMoved, c.notMovedBack);
        // A name already taken is reported in notMovedBack alone and does not count among the
        // failures.
        EXPECT_TRUE(recovery.failures.empty());
        EXPECT_EQ(test::FolderNames(store), c.storeAfter);
        for (const auto& file : c.files) {
            // Every file holds what it held, wherever it is now.
            fs::path now = store / file;
            // A file still at its first path was either outside a temporary folder or blocked. As
            // each holds its own path, the content tells two files named a.iso apart.
            if (file.ends_with('/') || fs::exists(now)) {
                if (!file.ends_with('/')) {
                    EXPECT_EQ(test::ReadText(now), file);
                }
                continue;
            }
            // Drops the first component, the temporary folder: ".iso_temp1/sub/c.iso" is looked
            // for at "sub/c.iso" in the store.
            fs::path back = store / fs::path(file).lexically_relative(*fs::path(file).begin());
            EXPECT_EQ(test::ReadText(back), file) << back;
        }
    }
}

// A link named like a temporary folder may lead out of the store: it is never followed.
TEST(RecoverStrandedFilesTest, ALinkNamedLikeATemporaryFolderIsLeftAlone) {
    TempDir dir;
    fs::path store = dir / "_iso";
    fs::create_directories(store);
    fs::create_directories(dir / "elsewhere");
    test::WriteText(dir / "elsewhere" / "x.iso", "x");
    // x.iso is there to be taken: if the link were followed, it would turn up in movedBack and
    // leave the other folder.
    fs::create_directory_symlink(dir / "elsewhere", store / ".iso_temp");

    auto recovery = RecoverStrandedFiles(store);

    EXPECT_TRUE(recovery.movedBack.empty());
    EXPECT_TRUE(recovery.removedFolders.empty());
    // A link left alone is no failure, so the recovery still counts as clean.
    EXPECT_TRUE(recovery.Clean());
    EXPECT_EQ(test::FolderNames(store), std::set<std::string>{".iso_temp"});
    EXPECT_EQ(test::FolderNames(dir / "elsewhere"), std::set<std::string>{"x.iso"});
}

// The listing's status of an image; "" when it lists none of that name.
std::string StatusOf(const fs::path& store, const std::string& image) {
    auto listed = ListStore(store);
    if (!listed) {
        return "unlisted";
    }
    for (const auto& info : DescribeImages(listed.value(), store)) {
        if (info.name == image) {
            return info.status == ImageStatus::Complete ? "complete" : "not complete";
        }
    }
    return "";
}

// A device pulled out while a sort moves its files can lose the file whose move was under way
// (FAT writes the two folders of a move apart). The sort's record of each chain tells the
// recovery that the rest is no whole chain, though it may look like one: a sort's own recovery
// keeps that chain's files in its folder, where the listing finds the chain not whole, and the
// repair removes them. Without a record, or with one that does not match what is there, the
// folder is recovered as an earlier version's sort left it.
TEST(RecoverStrandedFilesTest, AChainThatLostAFileOnTheWayIsNeverTakenForAWholeOne) {
    const std::string whole =
        "tessaly-sort 1\nchain 3 m.iso\nfile 4293918720 m.iso\n"
        "file 4293918720 m.is1\nfile 4 m.is2\nend\n";
    struct Case {
        const char* label;
        std::string record;  // "" for none
        std::vector<std::string> inTemp;
        std::vector<std::string> inStore;     // of m.iso's chain, beside b.iso
        std::set<std::string> tempAfter;      // after the sort's recovery; empty: folder gone
        std::string statusAfter;              // of m.iso after the sort's recovery
        std::set<std::string> storeAfterFix;  // after check --fix, b.iso aside
    };
    const Case cases[] = {
        {"the last part lost",
         whole,
         {"m.iso", "m.is1"},
         {},
         {".~sort-chains", "m.iso", "m.is1"},
         "",
         {}},
        {"a middle part lost",
         whole,
         {"m.iso", "m.is2"},
         {},
         {".~sort-chains", "m.iso", "m.is2"},
         "",
         {}},
        {"the image file lost, the parts still in the store",
         whole,
         {},
         {"m.is1", "m.is2"},
         {},
         "",
         {}},
        {"nothing lost",
         whole,
         {"m.iso", "m.is1"},
         {"m.is2"},
         {},
         "complete",
         {"m.iso", "m.is1", "m.is2"}},
        {"the image file in the folder, its last part lost, and a part of another size",
         "tessaly-sort 1\nchain 3 m.iso\nfile 4293918720 m.iso\nfile 7 m.is1\nfile 4 "
         "m.is2\nend\n",
         {"m.iso", "m.is1"},
         {},
         {},
         "complete",
         {"m.iso", "m.is1"}},
        {"a sort of an earlier version, without a record",
         "",
         {"m.iso", "m.is1"},
         {},
         {},
         "complete",
         {"m.iso", "m.is1"}},
        {"a record cut short: its sort moved nothing",
         "tessaly-sort 1\nchain 3 m.i",
         {"m.iso", "m.is1", "m.is2"},
         {},
         {},
         "complete",
         {"m.iso", "m.is1", "m.is2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const fs::path store = dir / "_iso";
        const fs::path temp = store / ".iso_temp";
        fs::create_directories(temp);
        test::WriteText(store / "b.iso", "b");
        const auto make = [](const fs::path& at) {
            if (at.filename() == "m.is2") {
                test::WriteText(at, "tail");
            } else {
                test::MakeSparseFile(at, PartSize);
            }
        };
        for (const auto& name : c.inTemp) {
            make(temp / name);
        }
        for (const auto& name : c.inStore) {
            make(store / name);
        }
        if (!c.record.empty()) {
            test::WriteText(temp / std::string(SortJournalName), c.record);
        }

        const auto recovery = RecoverStrandedFiles(store);

        EXPECT_EQ(fs::exists(temp) ? test::FolderNames(temp) : std::set<std::string>{},
                  c.tempAfter);
        EXPECT_EQ(StatusOf(store, "m.iso"), c.statusAfter);
        EXPECT_TRUE(recovery.failures.empty());
        for (const auto& error : recovery.notMovedBack) {
            EXPECT_TRUE(test::Contains(error.Message(), "lost ")) << error.Message();
        }
        EXPECT_EQ(recovery.notMovedBack.size(), c.tempAfter.empty() ? 0 : c.tempAfter.size() - 1);
        EXPECT_EQ(recovery.Clean(), c.tempAfter.empty());

        const auto repairs = FixStore(store);

        for (const auto& repair : repairs) {
            EXPECT_TRUE(repair.done) << repair.file << ": " << repair.text;
        }
        std::set<std::string> storeAfter = test::FolderNames(store);
        storeAfter.erase("b.iso");
        EXPECT_EQ(storeAfter, c.storeAfterFix);
        EXPECT_EQ(test::ReadText(store / "b.iso"), "b");
        EXPECT_TRUE(CheckStore(store, PartSize).empty());
    }
}

// A repair that cannot remove what is left of a cut chain keeps the record with it, so that the
// next repair still knows the chain is not whole.
TEST(RecoverStrandedFilesTest, WhatIsLeftOfACutChainKeepsItsRecordUntilItIsGone) {
    TempDir dir;
    const fs::path store = dir / "_iso";
    const fs::path temp = store / ".iso_temp";
    fs::create_directories(temp);
    test::MakeSparseFile(temp / "m.iso", PartSize);
    test::MakeSparseFile(temp / "m.is1", PartSize);
    test::WriteText(temp / std::string(SortJournalName),
                    "tessaly-sort 1\nchain 3 m.iso\nfile 4293918720 m.iso\n"
                    "file 4293918720 m.is1\nfile 4 m.is2\nend\n");
    {
        test::Immutable stays(temp / "m.iso");
        if (!stays.applied()) {
            GTEST_SKIP() << "no immutable flag on this file system";
        }
        const auto repairs = FixStore(store);
        EXPECT_TRUE(
            std::any_of(repairs.begin(), repairs.end(), [](const Repair& r) { return !r.done; }));
        EXPECT_EQ(test::FolderNames(temp),
                  (std::set<std::string>{".~sort-chains", "m.iso", "m.is1"}));
        EXPECT_EQ(StatusOf(store, "m.iso"), "");
    }
    FixStore(store);
    EXPECT_FALSE(fs::exists(temp));
    EXPECT_TRUE(test::FolderNames(store).empty());
    EXPECT_TRUE(CheckStore(store, PartSize).empty());
}

// The record is written before the first file moves and goes with the temporary folder.
TEST(ReorderStoreTest, RecordsEachChainBeforeMovingAndRemovesTheRecordAtTheEnd) {
    TempDir dir;
    const fs::path store = dir / "_iso";
    fs::create_directory(store);
    const std::vector<std::string> names = {"b.iso", "a b.iso", "a b.is1",
                                            "c.iso", "c.is1",   "c.is2"};
    MakeFiles(store, names);
    std::string seen;
    ReorderHooks hooks;
    hooks.afterRename = [&](std::size_t done) {
        if (done == 1) {
            seen = test::ReadText(store / ".iso_temp" / std::string(SortJournalName));
        }
    };

    auto result = ReorderStore(store, names, nullptr, hooks);

    EXPECT_TRUE(result.Clean() || result.KeepsNoDirectoryOrder());
    EXPECT_EQ(seen,
              "tessaly-sort 1\nchain 2 a%20b.iso\nfile 7 a%20b.iso\nfile 7 a%20b.is1\n"
              "chain 3 c.iso\nfile 5 c.iso\nfile 5 c.is1\nfile 5 c.is2\nend\n");
    EXPECT_TRUE(result.tempRemoved);
    EXPECT_EQ(test::FolderNames(store), std::set<std::string>(names.begin(), names.end()));
    ExpectFilesIntact(store, names);
}

}  // namespace
}  // namespace tessaly::store
