/*
 * Checks the list, rm, sort and check commands, with some use of put and get, against stores built
 * on the spot in an _iso folder. A test lays out files, runs a command through a fixture helper,
 * an InProcess or the built program, then compares exit status, output and what is left on disk.
 * The store is shared state within a test, so later steps often start from what earlier ones left
 * and their order matters. The last test repeats the main commands on a mounted FAT32 volume,
 * where the order of the entries can be checked as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "in_process.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "support/cli_runner.h"
#include "support/fat32_volume.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Small files in the order given; FAT keeps its entries in the order they were made.
void MakeFiles(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // The text carries the file's name, so files made here differ in content and in length
        // with their names: Movie.iso gets the 17 bytes "data of Movie.iso".
        WriteText(folder / name, "data of " + name);
    }
}

// Takes its list by value, so the caller's order stays as it was. Strings compare by byte, which
// puts capitals before small letters: Other.iso comes before movie.is1, and expected lists must be
// written that way. Use it where the order of the folder's entries is not what the test is about.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The commands run in this process; what needs a program around them (a terminal, a real
// volume) runs the built program.
class LibraryCommandsTest : public ::testing::Test {
  protected:
    // GoogleTest builds a new fixture for each test, so each starts with an empty store on its own
    // device. A test about a missing store has to remove the folder itself.
    void SetUp() override { fs::create_directory(Store()); }
    std::string Device() const { return device_.path().string(); }
    fs::path Store() const { return device_ / "_iso"; }

    CliRun List(bool json) const {
        return RunInProcess([&](const cli::Context& context) {
            return cli::RunList(context, {device_.path(), json});
        });
    }
    // The images and "--yes" as the command line gives them.
    CliRun Remove(const std::vector<std::string>& args) const {
        // Starts without consent; only a literal "--yes" in the arguments turns it on.
        // RunInProcess sets no ask callback, so a call without "--yes" exercises the case where
        // there is nobody to ask.
        cli::RemoveOptions options{device_.path(), {}, false};
        for (const auto& arg : args) {
            if (arg == "--yes") {
                options.yes = true;
            } else {
                // Anything else passes through unchecked and in order, so badly formed names reach
                // the command and its own refusals can be tested.
                options.images.push_back(arg);
            }
        }
        return RunInProcess(
            [&](const cli::Context& context) { return cli::RunRemove(context, options); });
    }
    CliRun Sort(cli::SortOrder order = cli::SortOrder::Listing) const {
        return RunInProcess([&](const cli::Context& context) {
            return cli::RunSort(context, {device_.path(), order});
        });
    }
    // Takes the device as a parameter because the test of problem kinds makes a separate one for
    // each case. The false asks for a report without repairs; the test of the repair calls
    // RunCheck itself with true.
    static CliRun Check(const fs::path& device) {
        return RunInProcess([&](const cli::Context& context) {
            return cli::RunCheck(context, {device, false});
        });
    }

    TempDir device_;
};

TEST_F(LibraryCommandsTest, ListShowsEachImageWithItsPartsSizesAndStatus) {
    // Sparse files give real part sizes at no cost.
    MakeSparseFile(Store() / "Full.iso", store::PartSize);
    WriteText(Store() / "Full.is1", "0123456789");
    // Gap.iso has the same total as Full.iso, PartSize + 10, and a first part of full size. Only
    // the missing .is1 sets them apart, so the status has to come from the chain of names and not
    // from the sizes.
    MakeSparseFile(Store() / "Gap.iso", store::PartSize);
    WriteText(Store() / "Gap.is2", "0123456789");
    WriteText(Store() / "Short.iso", "short");
    // The chain of names has no gap here, but the first file holds 5 bytes and another follows it,
    // so the image counts as incomplete although its total of 15 is known.
    WriteText(Store() / "Short.is1", "0123456789");
    WriteText(Store() / "Odd.iso", "odd");
    WriteText(Store() / "Odd.isz", "z");
    // A folder with an image's name is still listed, with null for its size in JSON and "?" in the
    // text form, so it shows up without a made-up number.
    fs::create_directory(Store() / "Folder.iso");
    WriteText(Store() / "Orphan.is1", "no image");
    WriteText(Store() / "notes.txt", "not an image");
    WriteText(Store() / "bad\xff.iso", "x");  // not UTF-8: the JSON must stay valid

    auto run = List(true);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Json listed = Json::parse(run.out);
    ASSERT_TRUE(listed.is_array());
    std::map<std::string, Json> byName;
    for (const auto& image : listed) {
        // Keyed by name, so the comparison does not depend on the order in which the images are
        // listed. Two rows of one name would collapse into one here; the comparison of
        // listed.size() with the expected count is what catches them.
        byName[image.at("name").get<std::string>()] = image;
    }
    // PartSize is 4293918720 bytes, so Full.iso with its 10-byte second file totals 4293918730,
    // the number the text form is checked for further down.
    const std::uint64_t P = store::PartSize;
    // In nlohmann::json a braced list of pairs that each begin with a string becomes an object,
    // and other lists become arrays. The extra pair of braces after "files" therefore makes an
    // array of file objects, also where there is one file.
    std::map<std::string, Json> expected = {
        {"Full.iso",
         {{"name", "Full.iso"},
          {"size", P + 10},
          {"files", {{{"name", "Full.iso"}, {"size", P}}, {{"name", "Full.is1"}, {"size", 10}}}},
          {"status", "complete"}}},
        {"Gap.iso",
         {{"name", "Gap.iso"},
          {"size", P + 10},
          {"files", {{{"name", "Gap.iso"}, {"size", P}}, {{"name", "Gap.is2"}, {"size", 10}}}},
          {"status", "incomplete"}}},
        {"Short.iso",
         {{"name", "Short.iso"},
          {"size", 15},
          {"files", {{{"name", "Short.iso"}, {"size", 5}}, {{"name", "Short.is1"}, {"size", 10}}}},
          {"status", "incomplete"}}},
        {"Odd.iso",
         {{"name", "Odd.iso"},
          {"size", 4},
          {"files", {{{"name", "Odd.iso"}, {"size", 3}}, {{"name", "Odd.isz"}, {"size", 1}}}},
          {"status", "incomplete"}}},
        {"bad\uFFFD.iso",
         {{"name", "bad\uFFFD.iso"},
          {"size", 1},
          {"files", {{{"name", "bad\uFFFD.iso"}, {"size", 1}}}},
          {"status", "complete"}}},
        {"Folder.iso",
         {{"name", "Folder.iso"},
          {"size", nullptr},
          {"files", {{{"name", "Folder.iso"}, {"size", nullptr}}}},
          {"status", "incomplete"}}},
    };
    EXPECT_EQ(listed.size(), expected.size()) << run.out;
    for (const auto& [name, image] : expected) {
        // Indexing with a name that was not listed inserts a null, which differs from the expected
        // object, so a missing image fails under its own name instead of throwing.
        EXPECT_EQ(byName[name], image) << name;
    }
    // Scripts may rely on the documented order of the keys too.
    for (const auto& image : nlohmann::ordered_json::parse(run.out)) {
        // The Json type used above keeps its keys sorted and would hide their order in the output.
        // Parsing the same text again as ordered_json keeps the order in which they were written.
        std::vector<std::string> keys;
        for (const auto& item : image.items()) {
            keys.push_back(item.key());
        }
        EXPECT_EQ(keys, (std::vector<std::string>{"name", "size", "files", "status"}));
    }

    auto text = List(false);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    // The image's line gives the total of its files, and further files follow indented by two
    // spaces. Matching the line breaks too proves that Full.is1 comes directly below its image.
    for (const char* line : {"Full.iso  4293918730  complete\n  Full.is1  10\n",
                             "Folder.iso  ?  incomplete\n", "Gap.iso  4293918730  incomplete\n"}) {
        EXPECT_TRUE(Contains(text.out, line)) << line << "\n" << text.out;
    }
    // Orphan.is1 has no Orphan.iso, and a part alone does not make an image, so it must not appear
    // in the listing.
    EXPECT_FALSE(Contains(text.out, "Orphan")) << text.out;
}

// No images is a normal answer, not an error: JSON gives an empty array that scripts can still
// parse, and the text form gives nothing at all. A missing _iso folder gives the same results as
// an empty one, with status 0.
TEST_F(LibraryCommandsTest, ListOfAnEmptyOrMissingStore) {
    EXPECT_EQ(List(true).out, "[]\n");
    fs::remove(Store());
    auto run = List(true);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "[]\n");
    EXPECT_EQ(List(false).out, "");
}

// The stem decides and the extension does not: Movie.txt goes along with Movie.iso, while
// movie.is1 differs in letter case and stays.
TEST_F(LibraryCommandsTest, RemoveDeletesEveryFileOfTheExactStem) {
    MakeFiles(Store(), {"Movie.iso", "Movie.is1", "Movie.txt", "movie.is1", "Other.iso"});
    auto run = Remove({"Movie.iso", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    for (const char* name : {"Movie.iso", "Movie.is1", "Movie.txt"}) {
        EXPECT_TRUE(Contains(run.out, std::string("deleted ") + name)) << run.out;
    }
    EXPECT_EQ(Sorted(FolderOrder(Store())), (std::vector<std::string>{"Other.iso", "movie.is1"}));
}

// rm takes image names only. Every refusal comes before anything is deleted, a valid name given
// with a refused one included.
TEST_F(LibraryCommandsTest, RemoveRefusesWithoutConsentOrAnImageNameOfTheListing) {
    MakeFiles(Store(),
              {"Movie.iso", "Movie.is1", "Loose.is1", ".iso", ".is1", ".hidden", "notes.txt"});
    // Taken once and compared after each case. The cases share one store, which works only because
    // none of them may delete anything.
    const std::vector<std::string> all = Sorted(FolderOrder(Store()));
    // Where the store folds letter case (Windows), movie.iso is Movie.iso, as the volume takes it.
    const bool foldsCase = store::StoreIgnoresCase(Store());
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    };
    // Status 2 goes with a request refused as it was given, for lack of consent or for a name that
    // is not an image's; status 1 goes with a well-formed image name the store does not hold. The
    // pairs that begin with Movie.iso check that a valid name is not acted on before the bad one
    // is found.
    const Case cases[] = {
        {{"Movie.iso"}, 2, "--yes"},  // nobody to ask
        {{"Movie.is1", "--yes"}, 2, "Movie.is1: a part file's name"},
        {{"Movie.iso", "Movie.is1", "--yes"}, 2, "Movie.is1: a part file's name"},
        {{"Loose.is1", "--yes"}, 2, "Loose.is1: a part file's name"},
        {{"Movie", "--yes"}, 2, "Movie: not an image file name"},
        {{"notes.txt", "--yes"}, 2, "notes.txt: not an image file name"},
        {{".iso", "--yes"}, 2, ".iso: an image file name needs a stem"},
        foldsCase ? Case{{"movie.iso"}, 2, "--yes"}  // the image, so nobody to ask
                  : Case{{"movie.iso", "--yes"}, 1, "movie.iso: no such image"},  // case counts
        {{"Movie.iso", "Gone.iso", "--yes"}, 1, "Gone.iso: no such image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        auto run = Remove(c.args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        EXPECT_TRUE(Contains(run.err, c.says)) << run.err;
        // A refusal speaks on the error stream only, so a script reading the output never sees a
        // deletion that did not happen.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(Sorted(FolderOrder(Store())), all);
    }
}

TEST_F(LibraryCommandsTest, RemoveAsksOnATerminal) {
    struct Case {
        const char* typed;
        bool deleted;
    };
    // A yes counts in either letter case, while a bare Enter or an unknown word means no, as the
    // capital N in the prompt promises. Declining is a valid outcome, so the exit status is 0 in
    // all five cases.
    for (Case c : {Case{"y\n", true}, Case{"YES\n", true}, Case{"n\n", false}, Case{"\n", false},
                   Case{"maybe\n", false}}) {
        // Made again in each round, because a yes in an earlier round has deleted both files.
        MakeFiles(Store(), {"Movie.iso", "Movie.is1"});
        auto run = RunCli({"rm", Device(), "Movie.iso"}, {.text = c.typed, .onTerminal = true});
        EXPECT_EQ(run.exitCode, 0) << c.typed << run.err;
        EXPECT_TRUE(Contains(run.err, "Delete Movie.iso and every store file of its stem? [y/N]"))
            << run.err;
        EXPECT_EQ(fs::exists(Store() / "Movie.iso"), !c.deleted) << c.typed;
        EXPECT_EQ(fs::exists(Store() / "Movie.is1"), !c.deleted) << c.typed;
        EXPECT_TRUE(Contains(run.out, c.deleted ? "deleted Movie.is1" : "kept Movie.iso"))
            << run.out;
    }
}

// Each image is asked about once, in the order given, and only a yes deletes it.
TEST_F(LibraryCommandsTest, RemoveDeletesOnlyWhatTheAnswersAllow) {
    MakeFiles(Store(), {"A.iso", "A.is1", "B.iso", "C.iso"});
    // Kept in a variable, not run through RunInProcess, so that ask can be set before the run and
    // replaced between runs. Run clears the captured text each time, so the checks see the words
    // of the latest run only.
    InProcess process;
    std::vector<std::string> asked;
    process.context.ask = [&](std::string_view question) {
        // The view may point at text that lives only during the call, so the question is stored as
        // a string of its own.
        asked.emplace_back(question);
        return question.starts_with("Delete B.iso") ? cli::Answer::No : cli::Answer::Yes;
    };
    auto run = process.Run([&](const cli::Context& context) {
        return cli::RunRemove(context, {device_.path(), {"A.iso", "B.iso", "C.iso"}, false});
    });
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // Three questions for four files: A.is1 goes with A.iso under one answer.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], "Delete A.iso and every store file of its stem? [y/N] ");
    EXPECT_TRUE(Contains(run.out, "kept B.iso")) << run.out;
    EXPECT_EQ(FolderOrder(Store()), std::vector<std::string>{"B.iso"});

    // An interruption while asking ends the run and deletes nothing.
    MakeFiles(Store(), {"D.iso"});
    process.context.ask = [](std::string_view) { return cli::Answer::Interrupted; };
    run = process.Run([&](const cli::Context& context) {
        return cli::RunRemove(context, {device_.path(), {"D.iso"}, false});
    });
    // Status 130 sets an interruption apart from a declined question, which ends with 0, and from
    // a failure, which ends with 1.
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_TRUE(fs::exists(Store() / "D.iso"));

    // An answer that could not be read (the terminal failed) is no answer: nothing more is
    // deleted, nothing is called kept by choice, and the run fails.
    MakeFiles(Store(), {"E.iso"});
    int questions = 0;
    process.context.ask = [&](std::string_view) {
        // The first question is about D.iso, still there from the interrupted run, and gets a yes;
        // the second, about E.iso, gets no readable answer. The yes already given still holds, so
        // D.iso goes even though the run ends with status 1.
        return ++questions == 1 ? cli::Answer::Yes : cli::Answer::Unreadable;
    };
    run = process.Run([&](const cli::Context& context) {
        return cli::RunRemove(context, {device_.path(), {"D.iso", "E.iso"}, false});
    });
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(questions, 2);
    EXPECT_FALSE(fs::exists(Store() / "D.iso"));
    EXPECT_TRUE(fs::exists(Store() / "E.iso"));
    EXPECT_FALSE(Contains(run.out, "kept")) << run.out;
    EXPECT_TRUE(Contains(run.err, "the answer could not be read from the terminal; E.iso"))
        << run.err;
}

// The answer is about the files the question named: when another program stores, replaces or
// removes one of them while the question is open, "y" deletes nothing and says why.
TEST_F(LibraryCommandsTest, RemoveDeletesOnlyTheFilesItAskedAbout) {
    TempDir sources;
    WritePatternFile(sources / "Movie.iso", 3000, 9);
    struct Case {
        const char* label;
        std::function<void()> meanwhile;  // what another program does while rm asks
        bool deleted;
    };
    const Case cases[] = {
        {"nothing changes", [] {}, true},
        {"another program stores the image again",
         [&] {
             // The put has an InProcess of its own, so its words do not mix with those of the rm
             // that is waiting for its answer.
             auto put = RunInProcess([&](const cli::Context& context) {
                 return cli::RunPut(context, {device_.path(), {sources / "Movie.iso"}, false});
             });
             EXPECT_EQ(put.exitCode, 0) << put.err;
         },
         false},
        {"another program adds a part", [&] { WriteText(Store() / "Movie.is1", "tail"); }, false},
        {"another program rewrites it in place",
         [&] { WriteText(Store() / "Movie.iso", "other data"); }, false},
        {"another program removes it", [&] { fs::remove(Store() / "Movie.iso"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(Store());
        fs::create_directory(Store());
        MakeFiles(Store(), {"Movie.iso", "Other.iso"});
        // A rehearsal: the change is made with no rm running, to learn which names it leaves.
        // Adding a part, for example, gives Movie.is1, Movie.iso and Other.iso. The real run must
        // end with exactly these names, so meanwhile has to be repeatable on a store set up the
        // same way.
        const std::vector<std::string> meanwhile = [&] {
            c.meanwhile();
            return Sorted(FolderOrder(Store()));
        }();
        // The same change made again, now while the question is open.
        fs::remove_all(Store());
        fs::create_directory(Store());
        MakeFiles(Store(), {"Movie.iso", "Other.iso"});
        std::map<std::string, std::string> before;
        InProcess process;
        process.context.ask = [&](std::string_view) {
            c.meanwhile();
            for (const auto& name : FolderOrder(Store())) {
                // Digests are taken after the change and before the answer, so they record the
                // other program's data, which rm must leave alone. Names alone would not do:
                // storing again and rewriting in place both leave a file called Movie.iso.
                before[name] = Digest(Store() / name);
            }
            return cli::Answer::Yes;
        };
        auto run = process.Run([&](const cli::Context& context) {
            return cli::RunRemove(context, {device_.path(), {"Movie.iso"}, false});
        });
        if (c.deleted) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(FolderOrder(Store()), std::vector<std::string>{"Other.iso"});
            continue;
        }
        EXPECT_EQ(run.exitCode, 1) << run.err;
        EXPECT_TRUE(Contains(run.err, "changed while you were asked; nothing was deleted"))
            << run.err;
        // Only the output is searched, since the message on the error stream contains the word
        // "deleted" itself.
        EXPECT_FALSE(Contains(run.out, "deleted")) << run.out;
        EXPECT_EQ(Sorted(FolderOrder(Store())), meanwhile);
        for (const auto& [name, digest] : before) {
            EXPECT_EQ(Digest(Store() / name), digest) << name;
        }
    }
}

TEST_F(LibraryCommandsTest, RemoveReportsWhatStayed) {
    MakeFiles(Store(), {"Movie.iso", "Movie.is1"});
    fs::create_directory(Store() / "Movie.is2");  // only files are deleted
    auto run = Remove({"Movie.iso", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "Movie.is2")) << run.err;
    EXPECT_TRUE(Contains(run.out, "deleted Movie.iso")) << run.out;
    // One entry that cannot be deleted does not hold back the others: both files are gone and only
    // the folder is left, yet the run ends with status 1.
    EXPECT_EQ(FolderOrder(Store()), std::vector<std::string>{"Movie.is2"});

    MakeFiles(Store(), {"Kept.iso", "Kept.is1"});
    Immutable locked(Store() / "Kept.is1");
    // The skip comes after the folder case, so that half of the test runs on any file system.
    // GTEST_SKIP leaves the test at once.
    if (!locked.applied()) {
        GTEST_SKIP() << "this file system cannot make a file undeletable";
    }
    run = Remove({"Kept.iso", "--yes"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, (Store() / "Kept.is1").string())) << run.err;
    EXPECT_TRUE(fs::exists(Store() / "Kept.is1"));
}

// Orders themselves are tested on FAT, the only file system that keeps the order of its entries.
TEST_F(LibraryCommandsTest, SortReportsWhatDidNotMove) {
    MakeFiles(Store(), {"b.iso", "a.iso", "a.is1", "notes.txt"});
    const std::vector<std::string> all = {"a.is1", "a.iso", "b.iso", "notes.txt"};

    // With every temporary folder name taken nothing can move. Files hold the names: empty
    // temporary folders would be cleared away as leftovers of an interrupted sort.
    WriteText(Store() / ".iso_temp", "");
    // Takes .iso_temp0 to .iso_temp100, which with the plain .iso_temp makes 102 names. With one
    // of them free the sort could go ahead and the expected failure would not come.
    for (int i = 0; i <= 100; ++i) {
        WriteText(Store() / (".iso_temp" + std::to_string(i)), "");
    }
    auto run = Sort();
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(Contains(run.err, "nothing was moved")) << run.err;
    EXPECT_FALSE(Contains(run.out, "sorted")) << run.out;

    // Frees the plain name only, so the sort can now make its folder and gets as far as the file
    // that cannot be moved.
    fs::remove(Store() / ".iso_temp");
    Immutable locked(Store() / "a.is1");
    if (!locked.applied()) {
        GTEST_SKIP() << "this file system cannot make a file immovable";
    }
    run = Sort(cli::SortOrder::Descending);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        Contains(run.err, "not moved, it keeps its old place: " + (Store() / "a.is1").string()))
        << run.err;
    EXPECT_FALSE(fs::exists(Store() / ".iso_temp"));
    std::vector<std::string> left = FolderOrder(Store());
    // The 101 numbered files are still in the store and are left out of the comparison. What
    // remains must be the four original files: a sort that fails partway may not lose one or leave
    // it in its temporary folder.
    left.erase(
        std::remove_if(left.begin(), left.end(),
                       [](const std::string& name) { return name.starts_with(".iso_temp"); }),
        left.end());
    EXPECT_EQ(Sorted(left), all);
}

TEST_F(LibraryCommandsTest, SortOfAnEmptyStoreDoesNothing) {
    // A file that is not an image leaves the sort with nothing to do, so a store without images
    // counts as empty even though its folder is not.
    WriteText(Store() / "notes.txt", "not an image");
    auto run = Sort();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(Contains(run.out, "nothing to sort")) << run.out;
    EXPECT_EQ(FolderOrder(Store()), std::vector<std::string>{"notes.txt"});
}

TEST_F(LibraryCommandsTest, CheckFindsEachKindOfProblem) {
    struct Case {
        const char* kind;
        std::vector<std::pair<std::string, std::uint64_t>> files;  // name, size (sparse)
        const char* line;                                          // the start of the finding
        // Matched against the start of the whole output, so where a case gives two findings this
        // one has to come first.
        int lines = 1;                                             // findings in all
        // Left empty for problems that check --fix is not offered for. Every string ends with an
        // empty one, so the ends_with check passes by itself then, and the last check of the loop
        // makes sure that no such offer is printed.
        const char* remedy = "";  // the end of its line: what mends it, in the CLI's words
    };
    const std::uint64_t P = store::PartSize;
    // Where the test folder ignores letter case (Windows), m.is1 is the second file of M.iso,
    // which is then too short for a file before the last.
    const bool foldsCase = store::StoreIgnoresCase(Store());
    // Each case breaks one rule and keeps the rest sound. In "gap" M.iso has the full PartSize, so
    // only the missing .is1 is wrong; in "oversize" a single byte beyond PartSize is enough; in
    // "orphan" the 5-byte M.iso is fine, because the last or only file of an image may be short.
    const Case cases[] = {
        {"gap", {{"M.iso", P}, {"M.is2", 10}}, "gap: M.is2: "},
        {"short-part", {{"M.iso", 100}, {"M.is1", 10}}, "short-part: M.iso: "},
        {"oversize", {{"M.iso", P + 1}}, "oversize: M.iso: "},
        {"orphan",
         {{"M.iso", 5}, {"Lone.is1", 5}},
         "orphan: Lone.is1: ",
         1,
         "; `check --fix` removes it"},
        {"case-mismatch",
         {{"M.iso", 5}, {"m.is1", 5}},
         foldsCase ? "short-part: M.iso: " : "case-mismatch: m.is1: "},
        {"outside-chain", {{"M.iso", 5}, {"M.isz", 5}}, "outside-chain: M.isz: "},
        {"temp-folder",
         {{"M.iso", 5}, {".iso_temp/Lone.is1", 5}},
         "temp-folder: .iso_temp: ",
         1,
         "; `check --fix` or the next sort moves them back into the store"},
        // M.iso alone would look whole: its second file is in the sort's folder, and so is the
        // folder itself reported.
        {"stranded",
         {{"M.iso", P}, {".iso_temp/M.is1", 5}},
         "stranded: .iso_temp/M.is1: ",
         2,
         "; `check --fix` or the next sort moves it back"},
    };
    for (const auto& c : cases) {
        TempDir device;
        // Made for all cases, since two of them put a file inside it and need the folder to exist.
        // For the others it stays empty and adds no finding, so the line counts hold.
        fs::create_directories(device / "_iso" / ".iso_temp");
        for (const auto& [name, size] : c.files) {
            MakeSparseFile(device / "_iso" / name, size);
        }
        auto run = Check(device.path());
        EXPECT_EQ(run.exitCode, 3) << c.kind << "\n" << run.out << run.err;
        EXPECT_TRUE(run.out.starts_with(c.line)) << c.kind << "\n" << run.out;
        // Each finding takes one line, so counting line breaks counts the findings.
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), c.lines) << run.out;
        const std::string first = run.out.substr(0, run.out.find('\n'));
        EXPECT_TRUE(first.ends_with(c.remedy)) << c.kind << "\n" << first;
        EXPECT_EQ(Contains(first, "check --fix"), *c.remedy != '\0') << c.kind << "\n" << first;
    }
}

TEST_F(LibraryCommandsTest, CheckOfACleanStoreFindsNothing) {
    // Exactly PartSize is allowed for a file that others follow, and small.iso may be short
    // because nothing follows it. These are the limits on the sound side of the oversize and
    // short-part cases.
    MakeSparseFile(Store() / "Full.iso", store::PartSize);
    WriteText(Store() / "Full.is1", "0123456789");
    WriteText(Store() / "small.iso", "small");
    WriteText(Store() / "notes.txt", "not an image");
    fs::create_directory(Store() / ".iso_temp");  // empty: nothing lost in it
    auto run = Check(device_.path());
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_EQ(run.out, "no problems found in " + Store().string() + "\n");

    // A device without a store has nothing wrong with it either, so the status stays 0.
    fs::remove_all(Store());
    EXPECT_EQ(Check(device_.path()).exitCode, 0);
}

// A stop request ends a repair between files, with the interrupted status, and leaves what it
// had not mended for the next one.
TEST_F(LibraryCommandsTest, CheckFixStopsWhenTold) {
    WriteText(Store() / "kept.iso", "kept");
    MakeFiles(Store(), {"Lone.is1", "Lone.is2", "Other.is1"});
    InProcess process;
    // Set before the command starts, so the repair meets the request before its first file and all
    // three orphaned parts must survive.
    process.stop = true;
    auto stopped = process.Run([&](const cli::Context& context) {
        return cli::RunCheck(context, {device_.path(), true});
    });
    EXPECT_EQ(stopped.exitCode, 130) << stopped.out << stopped.err;
    EXPECT_TRUE(Contains(stopped.err, "interrupted")) << stopped.err;
    for (const char* name : {"Lone.is1", "Lone.is2", "Other.is1", "kept.iso"}) {
        EXPECT_TRUE(fs::exists(Store() / name)) << name;
    }
    // RunInProcess brings a new stop flag that is not set, so this run finishes the work: the
    // three parts without an image go and kept.iso stays.
    auto fixed = RunInProcess([&](const cli::Context& context) {
        return cli::RunCheck(context, {device_.path(), true});
    });
    EXPECT_EQ(fixed.exitCode, 0) << fixed.out << fixed.err;
    EXPECT_EQ(FolderNames(Store()), std::set<std::string>{"kept.iso"});
}

TEST(LibraryCommandsFat32Test, PutListRemoveAndSortOnARealVolume) {
    TESSALY_MOUNT_FAT32(volume, 64ULL << 20);
    TempDir sources;
    for (const char* name : {"b.iso", "a.iso", "c.iso"}) {
        WritePatternFile(sources / name, 70000);
    }
    std::string device = volume->root().string();
    fs::path store = volume->root() / "_iso";
    // The order of the arguments, b, a, c, becomes the order of the entries on the volume, and the
    // listing checked below depends on it.
    auto put = RunCli({"put", device, (sources / "b.iso").string(), (sources / "a.iso").string(),
                       (sources / "c.iso").string(), "--verify"});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_TRUE(Contains(put.err, "does not report its free space")) << put.err;
    EXPECT_TRUE(Contains(put.out, "verified c.iso")) << put.out;
    // Parts made after their images, one of them out of order.
    MakeFiles(store, {"b.is2", "a.is1", "b.is1"});

    // Flattens the listing to file names, images in listed order with the files of each behind it,
    // so it can be compared with the order of the folder.
    auto names = [&] {
        auto run = RunCli({"list", device, "--json"});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        std::vector<std::string> flat;
        for (const auto& image : Json::parse(run.out)) {
            for (const auto& file : image.at("files")) {
                flat.push_back(file.at("name").get<std::string>());
            }
        }
        return flat;
    };
    // The entries were made as b.iso, a.iso, c.iso, b.is2, a.is1, b.is1. The listing keeps the
    // images in that order and gathers the parts behind their image, also in entry order, so b.is2
    // comes before b.is1.
    EXPECT_EQ(names(),
              (std::vector<std::string>{"b.iso", "b.is2", "b.is1", "a.iso", "a.is1", "c.iso"}));

    struct Step {
        const char* order;
        std::vector<std::string> expected;
    };
    // Each step starts from the order the one before it left. Descending reverses the parts too
    // but keeps the .iso first in its group: b.iso, b.is2, b.is1. "listing" keeps the order the
    // store already shows, so after "desc" it must give the same list again.
    const Step steps[] = {
        {"asc", {"a.iso", "a.is1", "b.iso", "b.is1", "b.is2", "c.iso"}},
        {"desc", {"c.iso", "b.iso", "b.is2", "b.is1", "a.iso", "a.is1"}},
        {"listing", {"c.iso", "b.iso", "b.is2", "b.is1", "a.iso", "a.is1"}},
    };
    for (const auto& step : steps) {
        auto run = RunCli({"sort", device, "--order", step.order});
        ASSERT_EQ(run.exitCode, 0) << step.order << ": " << run.err;
        EXPECT_EQ(FolderOrder(store), step.expected) << step.order;
        EXPECT_EQ(names(), step.expected) << step.order;
    }

    // FAT ignores case: get and rm find c.iso and b.iso under other spellings, as the device
    // opens them, and name them as the store spells them.
    TempDir copies;
    auto get = RunCli({"get", device, "C.ISO", "c.iso", "--to", copies.path().string()});
    EXPECT_EQ(get.exitCode, 0) << get.err;
    // First and last match at the same place means one copy, although the image was named twice in
    // different spellings. Two failed searches would compare equal as well, so the next check is
    // needed to show that the line is there.
    EXPECT_EQ(get.out.find("copied c.iso"), get.out.rfind("copied c.iso")) << get.out;
    EXPECT_TRUE(Contains(get.out, "copied c.iso")) << get.out;
    EXPECT_EQ(Digest(copies / "c.iso"), Digest(sources / "c.iso"));

    auto rm = RunCli({"rm", device, "B.Iso", "--yes"});
    EXPECT_EQ(rm.exitCode, 0) << rm.err;
    EXPECT_TRUE(Contains(rm.out, "deleted b.iso")) << rm.out;
    // All three files of b are gone, and the deletion leaves the rest in their sorted order.
    EXPECT_EQ(FolderOrder(store), (std::vector<std::string>{"c.iso", "a.iso", "a.is1"}));

    // a.iso holds fewer bytes than a part although a.is1 follows it.
    auto check = RunCli({"check", device});
    EXPECT_EQ(check.exitCode, 3);
    // rfind with position 0 tests only the start of the text. The finding is due because a.iso
    // holds 70000 bytes, far below PartSize.
    EXPECT_EQ(check.out.rfind("short-part: a.iso: ", 0), 0u) << check.out;
    RunCli({"rm", device, "a.iso", "--yes"});
    check = RunCli({"check", device});
    // With a.iso and a.is1 gone only c.iso is left, a single file that may be short, so the check
    // now passes. It also proves that the rm before it worked, whose own result is not looked at.
    EXPECT_EQ(check.exitCode, 0) << check.out;
}

}  // namespace
}  // namespace tessaly::test
