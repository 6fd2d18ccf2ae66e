// Names that differ only in the case of A to Z, on a store that ignores letter case (as FAT does)
// and on one that keeps it. The store's answer is given here, so an ordinary test folder stands
// for both; the FAT32 tests show the same on a real volume that is probed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/paths.h"
#include "store/check.h"
#include "store/image_status.h"
#include "store/internal/chain_plan.h"
#include "store/internal/journal.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/transfer_names.h"
#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kPart = 100;

using Files = std::vector<std::pair<std::string, std::uint64_t>>;
using Found = std::vector<std::pair<std::string, std::string>>;  // kind, file

struct Listed {
    std::vector<std::string> files;  // own file first, then the parts in chain order
    ImageStatus status;
};

// The listing, the status rule (with the chain the copy-back reads) and check agree on each row.
TEST(LetterCaseTest, NamesThatDifferOnlyInCaseAreOneFileWhereTheStoreIgnoresCase) {
    struct Case {
        const char* label;
        bool ignoreCase;
        Files files;                           // in the store, made in this order
        std::map<std::string, Listed> images;  // by image name
        Found findings;                        // sorted
        // Names a person gives, with the image each finds as the volume opens it ("" for none).
        Found named = {};
    };
    const Case cases[] = {
        {"an image of exactly one part beside a part in other case",
         true,
         {{"Movie.iso", kPart}, {"movie.IS1", 7}},
         {{"Movie.iso", {{"Movie.iso", "movie.IS1"}, ImageStatus::Complete}}},
         {},
         {{"Movie.iso", "Movie.iso"},
          {"movie.iso", "Movie.iso"},
          {"MOVIE.ISO", "Movie.iso"},
          {"movie.IS1", ""},
          {"movies.iso", ""}}},
        {"the same where the store keeps case: another stem",
         false,
         {{"Movie.iso", kPart}, {"movie.IS1", 7}},
         {{"Movie.iso", {{"Movie.iso"}, ImageStatus::Complete}}},
         {{"case-mismatch", "movie.IS1"}},
         {{"Movie.iso", "Movie.iso"}, {"movie.iso", ""}}},
        {"three files in three spellings",
         true,
         {{"MOVIE.ISO", kPart}, {"Movie.IS2", 1}, {"movie.is1", kPart}},
         {{"MOVIE.ISO", {{"MOVIE.ISO", "movie.is1", "Movie.IS2"}, ImageStatus::Complete}}},
         {}},
        {"the suffix in upper case",
         true,
         {{"m.iso", kPart}, {"m.IS1", kPart}, {"m.IS2", 3}},
         {{"m.iso", {{"m.iso", "m.IS1", "m.IS2"}, ImageStatus::Complete}}},
         {}},
        {"a gap in other case",
         true,
         {{"m.iso", kPart}, {"M.IS2", 3}},
         {{"m.iso", {{"m.iso", "M.IS2"}, ImageStatus::Incomplete}}},
         {{"gap", "M.IS2"}}},
        {"a short own file before a part in other case",
         true,
         {{"Movie.iso", kPart - 1}, {"MOVIE.IS1", 3}},
         {{"Movie.iso", {{"Movie.iso", "MOVIE.IS1"}, ImageStatus::Incomplete}}},
         {{"short-part", "Movie.iso"}}},
        {"a part without an image in any case",
         true,
         {{"movie.IS1", 3}},
         {},
         {{"orphan", "movie.IS1"}}},
        {"letters beyond A to Z keep their case",
         true,
         {{"\xC3\x89t\xC3\xA9.iso", kPart}, {"\xC3\xA9t\xC3\xA9.is1", 3}},
         {{"\xC3\x89t\xC3\xA9.iso", {{"\xC3\x89t\xC3\xA9.iso"}, ImageStatus::Complete}}},
         {{"orphan", "\xC3\xA9t\xC3\xA9.is1"}},
         {{"\xC3\x89T\xC3\xA9.ISO", "\xC3\x89t\xC3\xA9.iso"}, {"\xC3\xA9t\xC3\xA9.iso", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        test::TempDir dir;
        const fs::path store = dir / "_iso";
        fs::create_directory(store);
        for (const auto& [name, size] : c.files) {
            test::MakeSparseFile(store / platform::PathFromUtf8(name), size);
        }

        auto listed = ListStore(store, c.ignoreCase);
        ASSERT_TRUE(listed.ok()) << listed.error().Message();
        std::map<std::string, Listed> images;
        for (const auto& image : listed.value()) {
            auto info = DescribeImage(image, store, kPart);
            // The copy-back reads info.chain; a complete image gives every file in chain order.
            Listed seen{
                info.status == ImageStatus::Complete ? info.chain : std::vector<std::string>{},
                info.status};
            if (info.status != ImageStatus::Complete) {
                seen.files.push_back(image.name);
                seen.files.insert(seen.files.end(), image.parts.begin(), image.parts.end());
            }
            images.emplace(image.name, std::move(seen));
        }
        ASSERT_EQ(images.size(), c.images.size());
        for (const auto& [name, expected] : c.images) {
            ASSERT_TRUE(images.contains(name)) << name;
            EXPECT_EQ(images[name].files, expected.files) << name;
            EXPECT_EQ(images[name].status, expected.status) << name;
        }

        for (const auto& [given, image] : c.named) {
            const StoredImage* found = ImageNamed(listed.value(), given);
            EXPECT_EQ(found == nullptr ? std::string() : found->name, image) << given;
        }

        Found found;
        for (const auto& finding : CheckStore(store, kPart, c.ignoreCase)) {
            found.emplace_back(KindName(finding.kind), finding.file);
        }
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.findings);
    }
}

// What a transfer replaces and removes as stale, by the names of the store's entries.
TEST(LetterCaseTest, TheWritersCleanUpTakesEverySpellingWhereTheStoreIgnoresCase) {
    struct Case {
        const char* label;
        bool ignoreCase;
        std::vector<std::string> entries;  // files of the store
        std::string name;
        int count;
        std::vector<std::string> earlierOwn;
        std::vector<std::string> stale;
        const char* refusedFor = nullptr;  // a word of the refusal, or null
        int earlierFiles = 0;              // the earlier image's files, as its journal tells them
    };
    const Case cases[] = {
        {"a one-file image over a longer one in upper case",
         true,
         {"MOVIE.ISO", "MOVIE.IS1"},
         "movie.iso",
         1,
         {"MOVIE.ISO"},
         {"MOVIE.IS1"},
         nullptr,
         2},
        {"the same where the store keeps case: other files, left alone",
         false,
         {"MOVIE.ISO", "MOVIE.IS1"},
         "movie.iso",
         1,
         {},
         {}},
        {"a stale part in a third spelling beyond a two-file chain",
         true,
         {"Movie.iso", "movie.IS1", "MOVIE.is2", "movie.is3"},
         "MOVIE.ISO",
         2,
         {"Movie.iso"},
         {"MOVIE.is2", "movie.is3"},
         nullptr,
         4},
        {"a one-file image over one of another spelling",
         true,
         {"Movie.ISO"},
         "movie.iso",
         1,
         {"Movie.ISO"},
         {},
         nullptr,
         1},
        {"a three-file image over a one-file one of the same spelling",
         false,
         {"movie.iso"},
         "movie.iso",
         3,
         {"movie.iso"},
         {},
         nullptr,
         1},
        {"a chain file that the listing gives to an image of another spelling",
         true,
         {"MOVIE.ISO"},
         "movie.is5",
         1,
         {},
         {},
         "MOVIE.ISO"},
        {"the same where the store keeps case: MOVIE.ISO has no such part",
         false,
         {"MOVIE.ISO"},
         "movie.is5",
         1,
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<FolderEntry> entries;
        for (const auto& name : c.entries) {
            entries.push_back({name, EntryKind::File});
        }
        auto plan = PlanChain(entries, c.name, c.count, c.ignoreCase);
        if (c.refusedFor != nullptr) {
            ASSERT_FALSE(plan.ok());
            EXPECT_NE(plan.error().Message().find(c.refusedFor), std::string::npos)
                << plan.error().Message();
            continue;
        }
        ASSERT_TRUE(plan.ok()) << plan.error().Message();
        EXPECT_EQ(plan.value().earlierOwn, c.earlierOwn);
        EXPECT_EQ(plan.value().stale, c.stale);

        if (!IsImageFileName(c.name)) {
            continue;  // no image of its own name: no journal to read back
        }
        // The journal of these steps, as the writer takes them, is one its run writes on this
        // store; where it names an entry in another spelling, it is none on a store that keeps
        // case, whose entries of another spelling are other images.
        const std::string key = ChainKey(c.name);
        const std::vector<std::string>& names = plan.value().names;
        CommitSteps steps;
        steps.own = names[0];
        steps.ownTemp = TempFileName(key, 3, 1, names[0]);
        for (int p = c.count; p >= 2; --p) {
            const std::string& part = names[static_cast<std::size_t>(p - 1)];
            steps.parts.emplace_back(TempFileName(key, 3, p, part), part);
        }
        steps.stale = plan.value().stale;
        if (!plan.value().earlierOwn.empty()) {
            steps.earlierOwn = plan.value().earlierOwn.front();
            steps.aside = TempFileName(key, 3, AsidePosition, steps.earlierOwn);
            steps.earlierFiles = plan.value().earlierFiles;
        }
        EXPECT_EQ(steps.earlierFiles, c.earlierFiles);
        EXPECT_TRUE(StepsOfRun(steps, key, 3, c.ignoreCase));
        bool otherSpelling = !steps.earlierOwn.empty() && steps.earlierOwn != steps.own;
        const std::vector<std::string> chain = ChainNames(c.name);
        for (const auto& name : steps.stale) {
            otherSpelling =
                otherSpelling || std::find(chain.begin(), chain.end(), name) == chain.end();
        }
        if (otherSpelling) {
            EXPECT_FALSE(StepsOfRun(steps, key, 3, false));
        }
    }
}

}  // namespace
}  // namespace tessaly::store
