/*
 * Pins down how one image is cut into stored files and how those files are recognised again by
 * name. Indexes run from 0 through NextPartIndex, PartName turns each into a file name, and
 * ChainNames lists the result, which ChainPosition must invert. PartCount and MaxImageSize tie
 * that chain to byte sizes, while the remaining tests fix how names are split, folded and sorted
 * into images, parts and refused names. The functions are called on plain strings and numbers, so
 * the tests share no state and touch no files.
 */
#include "store/naming.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::store {
namespace {

TEST(PartNameTest, FollowsTheChainOfTwentyFourNames) {
    const std::vector<std::string> expected = {
        "movie.iso", "movie.is1", "movie.is2", "movie.is3", "movie.is4", "movie.is5",
        "movie.is6", "movie.is7", "movie.is8", "movie.is9", "movie.isa", "movie.isb",
        "movie.isc", "movie.isd", "movie.ise", "movie.isf", "movie.isg", "movie.ish",
        "movie.isi", "movie.isj", "movie.isk", "movie.isl", "movie.ism", "movie.isn"};
    std::vector<std::string> names;
    // Indexes are not consecutive, so the walk has to step with NextPartIndex; ++k would run
    // through 10 to 48, which name no part. Index 0 is the image itself, 1 to 9 give nine parts
    // and 49 to 62 give fourteen, 24 names together.
    for (int k = 0; k != PartIndexEnd; k = NextPartIndex(k)) {
        names.push_back(PartName("movie.iso", k));
    }
    EXPECT_EQ(names, expected);
    EXPECT_EQ(static_cast<int>(names.size()), MaxStoredFiles);
    // ChainNames gives the same names, the first `count` of them, never more than a chain holds.
    EXPECT_EQ(ChainNames("movie.iso"), expected);
    EXPECT_EQ(ChainNames("movie.iso", 3),
              (std::vector<std::string>{"movie.iso", "movie.is1", "movie.is2"}));
    EXPECT_EQ(ChainNames("movie.iso", 100), expected);
    EXPECT_TRUE(ChainNames("movie.iso", 0).empty());
}

TEST(PartNameTest, NextIndexJumpsFromNineAndEndsAtSixtyThree) {
    EXPECT_EQ(NextPartIndex(0), 1);
    EXPECT_EQ(NextPartIndex(8), 9);
    // The index is the distance from the character '0' (48): 9 gives '9' (57) and 49 gives 'a'
    // (97). The values between would give punctuation and capital letters.
    EXPECT_EQ(NextPartIndex(9), 49);
    EXPECT_EQ(NextPartIndex(61), 62);
    EXPECT_EQ(NextPartIndex(62), PartIndexEnd);
}

TEST(PartNameTest, ReplacesTheLastCharacterWhateverItIs) {
    struct Case {
        std::string name;
        int k;
        std::string expected;
    };
    // Index 0 returns the name unchanged, and a letter suffix is lower case even after an
    // upper-case name, so MOVIE.ISO with 49 becomes MOVIE.ISa.
    const Case cases[] = {
        {"MOVIE.ISO", 49, "MOVIE.ISa"},
        {"disk", 1, "dis1"},
        {"disk.img", 1, "disk.im1"},
        {"Movie.iso", 0, "Movie.iso"},
        // The last character is a whole Unicode character, never half of one.
        {"Fil\xC3\xA9", 2, "Fil2"},  // "Filé"
        {"\xE6\x98\xA0\xE7\x94\xBB", 1,
         "\xE6\x98\xA0"
         "1"},                           // two CJK characters
        {"x\xF0\x9F\x92\xBF", 3, "x3"},  // an emoji of four bytes
        // Applied to the previous part name it gives the same text.
        {PartName("b.iso", 9), 49, "b.isa"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PartName(c.name, c.k), c.expected) << c.name << " k=" << c.k;
    }
}

// The chain position found without building names is the one of ChainNames: every name of the
// chain, each other last byte, case variants, names one character off, with and without case.
TEST(PartNameTest, ChainPositionIsTheIndexAmongTheChainNames) {
    // Besides plain names in several cases, these end in a two-byte and a four-byte character, in
    // a stray continuation byte that is no valid UTF-8, or consist of one character or none.
    const std::vector<std::string> images = {
        "Movie.iso", "MOVIE.ISO", "a.Iso", "Fil\xC3\xA9", "x\xF0\x9F\x92\xBF", "bad\x80", "o", ""};
    for (const std::string& image : images) {
        const std::vector<std::string> chain = ChainNames(image);
        std::vector<std::string> names = chain;
        // What all parts of this image have in common: a part name less its one-byte suffix. For
        // "Filé" that is "Fil", since PartName drops both bytes of the é.
        const std::string kept = PartName(image, 1).substr(0, PartName(image, 1).size() - 1);
        // The counter is an int because an unsigned char could never reach 256 and the loop would
        // not end.
        for (int byte = 0; byte < 256; ++byte) {
            names.push_back(kept + static_cast<char>(byte));
        }
        // Walks the separate copy in chain, since pushing into names while iterating over it would
        // invalidate the iterators.
        for (const std::string& name : chain) {
            names.push_back(LowerAZ(name));
            std::string upper = name;
            for (char& c : upper) {
                // Folds a to z alone, the counterpart of LowerAZ, so the bytes of multi-byte
                // characters stay as they are.
                c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
            }
            names.push_back(upper);
            names.push_back(name + "1");
            // An empty name has no last byte to drop, and size() - 1 would wrap around, so "x"
            // stands in.
            names.push_back(name.empty() ? "x" : name.substr(0, name.size() - 1));
        }
        names.insert(names.end(), images.begin(), images.end());
        for (const bool ignoreCase : {false, true}) {
            for (const std::string& name : names) {
                // The slow but obvious answer to compare with: the first chain name that matches,
                // or -1 when none does.
                int expected = -1;
                for (std::size_t i = 0; i < chain.size() && expected < 0; ++i) {
                    const bool same =
                        ignoreCase ? LowerAZ(chain[i]) == LowerAZ(name) : chain[i] == name;
                    expected = same ? static_cast<int>(i) : -1;
                }
                EXPECT_EQ(ChainPosition(image, name, ignoreCase), expected)
                    << "image \"" << image << "\", name \"" << name << "\", ignoring case "
                    << ignoreCase;
            }
        }
    }
}

TEST(PartCountTest, MatchesTheTableOfSizes) {
    struct Case {
        std::uint64_t size;
        int count;
    };
    // Sizes sit on both sides of each limit: 4293918720 bytes fill one part and one byte more
    // needs a second. An empty image still takes one file. The last row gives 25, above
    // MaxStoredFiles, so PartCount does not cap its result and the limit has to be checked
    // separately.
    const Case cases[] = {
        {0, 1},
        {1, 1},
        {4293918720ULL, 1},
        {4293918721ULL, 2},
        {8587837440ULL, 2},
        {8587837441ULL, 3},
        {10000000000ULL, 3},
        {103054049280ULL, 24},
        {103054049281ULL, 25},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PartCount(c.size), c.count) << c.size;
    }
    // This is 4 GiB less 1 MiB, which stays under the largest file FAT32 can hold, 4 GiB less one
    // byte.
    EXPECT_EQ(PartSize, 0xFFF00000ULL);
    // Being a whole number of blocks, every full part ends on a block boundary.
    EXPECT_EQ(PartSize % BlockSize, 0u);
    // 24 full parts: 24 * 4293918720 = 103054049280.
    EXPECT_EQ(MaxImageSize(), 103054049280ULL);
}

TEST(NameRulesTest, StemsExtensionsAndFileNames) {
    struct Case {
        std::string path;
        std::string fileName;
        std::string extension;
        std::string stem;
    };
    // The extension starts at the last dot of the file name, dot included, so a dot in a folder
    // name does not count. In each row stem and extension joined give the file name back.
    const Case cases[] = {
        {"archive.tar.iso", "archive.tar.iso", ".iso", "archive.tar"},
        {"name", "name", "", "name"},
        {"name.", "name.", ".", "name"},
        {".iso", ".iso", ".iso", ""},
        {"/media/ana/DEVICE/_iso/Movie.ISO", "Movie.ISO", ".ISO", "Movie"},
        // On Linux only "/" separates: "\" and ":" are ordinary characters.
        {"E:\\_iso\\a.iso", "E:\\_iso\\a.iso", ".iso", "E:\\_iso\\a"},
        {"/dir.d/file", "file", "", "file"},
        {"/dir.d/", "", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileName(c.path), c.fileName) << c.path;
        EXPECT_EQ(Extension(c.path), c.extension) << c.path;
        EXPECT_EQ(FileStem(c.path), c.stem) << c.path;
    }
}

TEST(NameRulesTest, LowerCasingTouchesOnlyAToZ) {
    EXPECT_EQ(LowerAZ("ABC.ISO"), "abc.iso");
    EXPECT_EQ(LowerAZ("\xC3\x89T\xC3\x89.ISO"), "\xC3\x89t\xC3\x89.iso");  // "ÉTÉ.ISO": É stays
    // '@' and '[' are the neighbours of 'A' and 'Z' in ASCII, so a range one too wide would change
    // them.
    EXPECT_EQ(LowerAZ("[@Z]"), "[@z]");
}

TEST(NameRulesTest, ImageAndPartFileNames) {
    struct Case {
        std::string name;
        bool image;
        bool part;
    };
    // A part is recognised by ".is" in any case with anything after it except exactly "o". That is
    // wider than the chain: x.isz and x.is10 count as parts though PartName never makes them.
    const Case cases[] = {
        {"x.iso", true, false},     {"x.ISO", true, false},  {"x.Iso", true, false},
        {"x.is", false, true},      {"x.is1", false, true},  {"x.isn", false, true},
        {"x.isz", false, true},     {"x.is10", false, true}, {"x.IS1", false, true},
        {"MOVIE.ISa", false, true}, {"x.i", false, false},   {"x.txt", false, false},
        {"x.isoo", false, true},    {"iso", false, false},   {"x.\xC3\x8DSO", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsImageFileName(c.name), c.image) << c.name;
        EXPECT_EQ(IsPartFileName(c.name), c.part) << c.name;
    }
}

// The names a transfer stores: those every command takes for that image.
TEST(NameRulesTest, ImageNameFaults) {
    struct Case {
        std::string name;
        ImageNameFault fault;
    };
    // The length limit counts the whole name: 251 + 4 = 255 bytes pass and 256 do not. The name
    // with a zero byte is built with its length, 7, because a plain literal would end at the "a".
    const Case cases[] = {
        {"x.iso", ImageNameFault::None},
        {"Movie.ISO", ImageNameFault::None},
        {"archive.tar.iso", ImageNameFault::None},
#ifdef _WIN32
        {"a:b.iso", ImageNameFault::NotPlain},  // a stream of the file "a" on Windows
#else
        {"a:b.iso", ImageNameFault::None},  // the volume answers for its own characters
#endif
        {"\xC3\xA9t\xC3\xA9.iso", ImageNameFault::None},
        {"y.is1", ImageNameFault::PartName},
        {"Y.IS1", ImageNameFault::PartName},
        {"x.isoo", ImageNameFault::PartName},
        {".iso", ImageNameFault::NoStem},
        {".ISO", ImageNameFault::NoStem},
        {"notes.txt", ImageNameFault::NotAnImage},
        {"x.iso.", ImageNameFault::NotAnImage},
        {"iso", ImageNameFault::NotAnImage},
        {"", ImageNameFault::NotPlain},
        {"..", ImageNameFault::NotPlain},
        {"a/b.iso", ImageNameFault::NotPlain},
        {std::string("a\0b.iso", 7), ImageNameFault::NotPlain},
        {std::string(251, 'x') + ".iso", ImageNameFault::None},
        {std::string(252, 'x') + ".iso", ImageNameFault::NotPlain},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ImageNameFaultOf(c.name), c.fault) << c.name;
        EXPECT_EQ(ImageNameFaultText(c.fault).empty(), c.fault == ImageNameFault::None) << c.name;
    }
}

TEST(NameRulesTest, IsPartOfIgnoresCaseOfAToZOnly) {
    struct Case {
        std::string image;
        std::string candidate;
        bool belongs;
    };
    // Either side may be a full path, as only the stems are compared. The candidate's extension
    // merely has to differ from ".iso", so movie.nfo belongs too; IsPartFileName is the narrower
    // question.
    const Case cases[] = {
        {"movie.iso", "/dev/_iso/MOVIE.is1", true},
        {"movie.iso", "/dev/_iso/movie.ISO", false},
        {"movie.iso", "/dev/_iso/movie.nfo", true},
        {"movie.iso", "/dev/_iso/movie2.is1", false},
        {"/dev/_iso/Movie.iso", "movie.isa", true},
        {"\xC3\xA9t\xC3\xA9.iso", "\xC3\x89T\xC3\x89.is1", false},  // é and É differ
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsPartOf(c.image, c.candidate), c.belongs) << c.image << " / " << c.candidate;
    }
    // The exact stem comparison still matches a part name with a lower-case suffix.
    EXPECT_EQ(FileStem(PartName("MOVIE.ISO", 49)), FileStem("MOVIE.ISO"));
}

}  // namespace
}  // namespace tessaly::store
