/*
 * Checks the command-line parser inside the test process, without starting the program.
 * ParseCommandLine gives either a command with its options or an exit code with text for one of
 * the two outputs, and the first two tests take one outcome each. The third passes parsed commands
 * on to ChangesDevice. The tests are tables: a row's words go through Arguments, and Shown names
 * the row when it fails.
 */
#include "cli/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessaly::cli {
namespace {

// The parser expects the program's name as the first word, as in argv. The list is taken by value,
// so the row keeps its own words, and its first word can still be compared with the command's
// name.
std::vector<std::string> Arguments(std::vector<std::string> args) {
    args.insert(args.begin(), "tessaly-cli");
    return args;
}

// Used for traces alone, so the space left at the end does no harm.
std::string Shown(const std::vector<std::string>& args) {
    std::string shown;
    for (const auto& arg : args) {
        shown += arg + ' ';
    }
    return shown;
}

// What each command's words and flags become, read in the process.
TEST(CommandLineTest, ReadsEachCommandIntoItsOptions) {
    using platform::DigestAlgorithm;
    // The expected value carries the type of the options as well as their contents, so a row fails
    // if its words are read as another command.
    struct Row {
        std::vector<std::string> args;
        CommandOptions expected;
    };
    // The flags are given by position, so swapping two bool fields of an options struct would
    // still compile but change what the rows mean. The put rows with a single flag guard against
    // that: --sha256 is the second bool, --force the third and --eject the fourth. Rows without a
    // flag fix the defaults: sort uses Listing and hash uses Sha256. Nothing named here is created
    // first, so parsing must not depend on whether "dev" or "out" exists.
    const Row rows[] = {
        {{"drives"}, DrivesOptions{}},
        {{"put", "dev", "a.iso"}, PutOptions{"dev", {"a.iso"}}},
        {{"put", "dev", "a.iso", "b c.iso", "--verify", "--sha256", "--force", "--eject"},
         PutOptions{"dev", {"a.iso", "b c.iso"}, true, true, true, true}},
        {{"put", "dev", "a.iso", "--force"}, PutOptions{"dev", {"a.iso"}, false, false, true}},
        {{"put", "dev", "a.iso", "--eject"},
         PutOptions{"dev", {"a.iso"}, false, false, false, true}},
        {{"put", "dev", "a.iso", "--sha256"}, PutOptions{"dev", {"a.iso"}, false, true}},
        {{"get", "dev", "a.iso", "b.iso", "--to", "out", "--verify"},
         GetOptions{"dev", {"a.iso", "b.iso"}, "out", true}},
        {{"list", "dev"}, ListOptions{"dev", false}},
        {{"list", "dev", "--json"}, ListOptions{"dev", true}},
        {{"rm", "dev", "a.iso", "-y"}, RemoveOptions{"dev", {"a.iso"}, true}},
        {{"rm", "dev", "a.iso", "b.iso"}, RemoveOptions{"dev", {"a.iso", "b.iso"}, false}},
        {{"sort", "dev"}, SortOptions{"dev", SortOrder::Listing}},
        {{"sort", "dev", "--order", "asc"}, SortOptions{"dev", SortOrder::Ascending}},
        {{"sort", "dev", "--order", "desc"}, SortOptions{"dev", SortOrder::Descending}},
        {{"hash", "dev"}, HashOptions{"dev", {}, DigestAlgorithm::Sha256, {}, false}},
        {{"hash", "dev", "a.iso", "--algorithm", "md5"},
         HashOptions{"dev", {"a.iso"}, DigestAlgorithm::Md5, {}, false}},
        {{"hash", "dev", "--check", "SHA256SUMS", "--strict"},
         HashOptions{"dev", {}, DigestAlgorithm::Sha256, "SHA256SUMS", true}},
        {{"check", "dev"}, CheckOptions{"dev", false}},
        {{"check", "dev", "--fix"}, CheckOptions{"dev", true}},
        {{"eject", "dev"}, EjectOptions{"dev"}},
        // Names as typed, spaces and non-ASCII letters included.
        {{"get", "dev", "Zürich 2.iso", "--to", "Ordner"},
         GetOptions{"dev", {"Zürich 2.iso"}, "Ordner", false}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Shown(row.args));
        const CommandLine line = ParseCommandLine(Arguments(row.args));
        // ASSERT and not EXPECT, because the lines below dereference the command, which is empty
        // after an error.
        ASSERT_TRUE(line.command) << line.err;
        EXPECT_EQ(CommandName(*line.command), row.args.front());
        EXPECT_TRUE(*line.command == row.expected);
        EXPECT_TRUE(line.err.empty()) << line.err;
    }
}

// Help and the version end the program well; an argument error ends it with the usage status and
// says what is wrong, and never runs a command.
TEST(CommandLineTest, EndsWithoutACommandOnHelpVersionAndArgumentErrors) {
    struct Row {
        std::vector<std::string> args;
        ExitCode code;
        const char* says;  // in the output for Ok, in the error text otherwise
    };
    // The text looked for is the part that helps the user: the missing argument (FILE, --to) or
    // the rejected word itself (size, crc32, extra). No arguments and an unknown command both have
    // to mention the subcommand.
    const Row rows[] = {
        {{"--help"}, ExitCode::Ok, "check"},
        {{"sort", "--help"}, ExitCode::Ok, "--order"},
        {{"--version"}, ExitCode::Ok, "tessaly-cli "},
        {{}, ExitCode::Usage, "subcommand"},
        {{"unknown"}, ExitCode::Usage, "subcommand"},
        {{"put", "dev"}, ExitCode::Usage, "FILE"},
        {{"get", "dev", "a.iso"}, ExitCode::Usage, "--to"},
        {{"list", "dev", "--bogus"}, ExitCode::Usage, "--bogus"},
        {{"sort", "dev", "--order", "size"}, ExitCode::Usage, "size"},
        {{"hash", "dev", "--algorithm", "crc32"}, ExitCode::Usage, "crc32"},
        {{"check", "dev", "extra"}, ExitCode::Usage, "extra"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(Shown(row.args));
        const CommandLine line = ParseCommandLine(Arguments(row.args));
        EXPECT_FALSE(line.command);
        EXPECT_EQ(line.exitCode, row.code);
        // Help and version are looked for in out, errors in err, so text that lands on the wrong
        // side fails the row. The message shows both sides to make that visible.
        const std::string& said = row.code == ExitCode::Ok ? line.out : line.err;
        EXPECT_NE(said.find(row.says), std::string::npos) << line.out << line.err;
    }
}

// Only the commands that write to the device are told when it went before they ended.
TEST(CommandLineTest, KnowsWhichCommandsChangeTheDevice) {
    // The answer depends on the options and not just on the command: check is false by itself and
    // true with --fix. The get row is false because it writes to its target folder and only reads
    // the device.
    const std::pair<std::vector<std::string>, bool> rows[] = {
        {{"put", "dev", "a.iso"}, true},
        {{"rm", "dev", "a.iso"}, true},
        {{"sort", "dev"}, true},
        {{"check", "dev", "--fix"}, true},
        {{"check", "dev"}, false},
        {{"list", "dev"}, false},
        {{"get", "dev", "a.iso", "--to", "x"}, false},
        {{"hash", "dev"}, false},
        {{"eject", "dev"}, false},
        {{"drives"}, false},
    };
    for (const auto& [args, changes] : rows) {
        SCOPED_TRACE(Shown(args));
        const CommandLine line = ParseCommandLine(Arguments(args));
        // Stops here when a row doesn't parse, as there would be no command to ask about.
        ASSERT_TRUE(line.command) << line.err;
        EXPECT_EQ(ChangesDevice(*line.command), changes);
    }
}

}  // namespace
}  // namespace tessaly::cli
