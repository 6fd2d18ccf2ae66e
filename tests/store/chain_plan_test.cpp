#include "store/internal/chain_plan.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "store/naming.h"
#include "store/reason.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Names a transfer may and may not store beside what the store holds, written for real: a
// refusal writes nothing and touches nothing, and a stored image never loses its own file or
// another image's files to the stale-chain clean-up.
TEST_F(SplitWriterTest, ChainsThatCollideWithTheirOwnNameOrAnotherImageAreRefused) {
    struct Case {
        const char* label;
        std::string name;
        int files;                        // stored files of the new image
        std::vector<std::string> before;  // files in the store ("/" at the end: a folder)
        const char* refusedFor;           // a word of the refusal naming the collision, or null
        std::set<std::string> after;      // the store afterwards
    };
    const Case cases[] = {
        {"own name ending in a part character, one file", "disk.img", 1, {}, nullptr, {"disk.img"}},
        {"another such name, one file",
         "boot.bin",
         1,
         {"boot.bi1"},
         nullptr,
         {"boot.bin"}},  // boot.bi1 is a chain file of an earlier, longer boot.bin
        {"part name as own name, one file", "x.is2", 1, {}, nullptr, {"x.is2"}},
        {"part name repeating itself", "x.is1", 2, {}, "own name", {}},
        {"third file would overwrite the first",
         "x.is2",
         3,
         {"keep.iso"},
         "own name",
         {"keep.iso"}},
        {"upper-case letter that FAT repeats", "X.ISA", 11, {}, "own name", {}},
        {"part-like name beside its image",
         "movie.isx",
         1,
         {"movie.iso", "movie.is1", "movie.is2"},
         "movie.iso",
         {"movie.iso", "movie.is1", "movie.is2"}},
        {"chain file taken by another image",
         "movie.is5",
         1,
         {"movie.iso"},
         "movie.iso",
         {"movie.iso"}},
        // The listing gives a part to the first image of its stem: two images of one stem (the
        // case of the extension apart) would share one chain, and a whole-looking head of one
        // would be listed without its parts.
        {"an image of the same stem, its extension in another case",
         "m.iso",
         1,
         {"m.ISO", "m.IS1"},
         "m.ISO",
         {"m.ISO", "m.IS1"}},
        {"the same beside an earlier image of the very name",
         "m.iso",
         1,
         {"m.iso", "m.Iso"},
         "m.Iso",
         {"m.iso", "m.Iso"}},
        {"folder with the name of a stored file", "a.iso", 2, {"a.is1/"}, "not a file", {"a.is1"}},
        {"folder with a stale chain name", "a.iso", 1, {"a.is3/"}, "not a file", {"a.is3"}},
        {"stale chain files of the same image go",
         "a.iso",
         1,
         {"a.iso", "a.is1", "a.is2"},
         nullptr,
         {"a.iso"}},
        {"files outside the chain and of other stems stay",
         "a.iso",
         1,
         {"a.isz", "A.is1", "ab.is1", "a.txt"},
         nullptr,
         {"a.iso", "a.isz", "A.is1", "ab.is1", "a.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(store);
        fs::create_directories(store);
        for (const auto& name : c.before) {
            if (name.ends_with('/')) {
                fs::create_directory(store / name.substr(0, name.size() - 1));
            } else {
                test::WriteText(store / name, "before");
            }
        }
        auto source = dir / "pc" / c.name;
        test::WritePatternFile(source, (c.files - 1) * kSmallPart + 1);
        observer = {};
        auto result = Write(source);
        if (c.refusedFor) {
            EXPECT_EQ(result.Outcome(), WriteOutcome::Refused);
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->kind, Reason::Collision);
            EXPECT_NE(result.error->Message().find(c.refusedFor), std::string::npos)
                << result.error->Message();
            EXPECT_NE(result.error->Message().find(c.name), std::string::npos);
            EXPECT_EQ(LeftOnDevice(result).text, "nothing was written to the device");
        } else {
            EXPECT_EQ(result.Outcome(), WriteOutcome::Complete)
                << (result.error ? result.error->Message() : "");
            EXPECT_TRUE(test::HoldsPattern(store / c.name, 0));
        }
        EXPECT_EQ(test::FolderNames(store), c.after);
    }
}

TEST(TransferNamesTest, TemporaryNamesAreNoImagesOrPartsAndKeepTheChainNamesEntryCount) {
    const std::string key = ChainKey("movie.iso");
    EXPECT_EQ(key, ChainKey("MOVIE.isx"));  // one key for names whose chains can meet
    EXPECT_NE(key, ChainKey("movie2.iso"));
    const std::string longest(251, 'n');
    for (const std::string& chainName :
         {std::string("x.iso"), std::string("a-name-of-14.i"), longest + ".iso",
          std::string("\xF0\x9F\x92\xBF disc.iso")}) {
        SCOPED_TRACE(chainName);
        auto temp = TempFileName(key, 0xFFFFFFFF, 24, chainName);
        EXPECT_FALSE(IsImageFileName(temp));
        EXPECT_FALSE(IsPartFileName(temp));
        EXPECT_LE(temp.size(), 255u);
        // FAT keeps a long name in entries of 13 characters: the same number for both.
        std::size_t units = chainName == longest + ".iso"   ? 255
                            : chainName.starts_with("\xF0") ? chainName.size() - 4 + 2
                                                            : chainName.size();
        EXPECT_EQ((temp.size() + 12) / 13, (units + 12) / 13);
        auto parsed = ParseTransferFileName(temp);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, TransferFileKind::Temp);
        EXPECT_EQ(parsed->key, key);
    }
    EXPECT_NE(TempFileName(key, 1, 1, "x.iso"), TempFileName(key, 2, 1, "x.iso"));
    EXPECT_NE(TempFileName(key, 1, 1, "x.iso"), TempFileName(key, 1, 2, "x.is1"));
    auto lock = ParseTransferFileName(LockFileName(key));
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->kind, TransferFileKind::Lock);
    for (const char* other : {".~", ".~lock-", "~x.iso", ".tessaly", "x.iso", ".~abc.tmp"}) {
        EXPECT_FALSE(ParseTransferFileName(other)) << other;
    }

    // The file that asks the volume about a name carries the name's stem, every character kept,
    // and is a temporary file of that name's key only.
    for (const std::string& imageName : {
#ifndef _WIN32  // on Windows a stream of another file: no plain name (see below)
             std::string("a:b.iso"),
#endif
             std::string("movie.is.iso"), std::string("\xC3\xA9t\xC3\xA9.ISO"),
             std::string(240, 'n') + ".iso", std::string("..iso"), std::string("...ISO")}) {
        SCOPED_TRACE(imageName);
        const std::string own = ChainKey(imageName);
        auto probe = NameProbeFileName(own, 7, imageName);
        ASSERT_TRUE(probe);
        EXPECT_NE(probe->find(FileStem(imageName)), std::string::npos);
        EXPECT_FALSE(IsImageFileName(*probe));
        EXPECT_FALSE(IsPartFileName(*probe));
        auto parsed = ParseTransferFileName(*probe);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->kind, TransferFileKind::Temp);
        EXPECT_EQ(parsed->key, own);
        EXPECT_EQ(parsed->run, 7u);
        // The same stem under another key is nobody's file: it is left alone.
        EXPECT_FALSE(
            ParseTransferFileName(*NameProbeFileName(ChainKey("other.iso"), 7, imageName)));
    }
    EXPECT_FALSE(NameProbeFileName(key, 1, std::string(241, 'n') + ".iso"));
    EXPECT_FALSE(NameProbeFileName(key, 1, ".iso"));
#ifdef _WIN32
    EXPECT_FALSE(NameProbeFileName(ChainKey("a:b.iso"), 1, "a:b.iso"));
#endif
}

}  // namespace
}  // namespace tessaly::store
