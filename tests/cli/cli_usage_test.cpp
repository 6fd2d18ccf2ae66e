/*
 * Runs the built program as a child process and judges it by its exit status and by what it writes
 * to its two output streams. Status 0 is expected for help, version and the drive list, and 2 with
 * words on stderr for arguments or a device that cannot be used. The refusal tests also look at
 * the folders afterwards, because a refused command must leave them as they were. The tests share
 * no state: those that need folders make their own temporary ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

TEST(CliUsage, HelpOnTheProgramAndEveryCommand) {
    auto top = RunCli({"--help"});
    EXPECT_EQ(top.exitCode, 0) << top.err;
    // EXPECT rather than ASSERT lets the loop go on after a failure, and the streamed command name
    // tells which round failed.
    for (const char* command : {"drives", "put", "get", "list", "rm", "sort", "check"}) {
        EXPECT_NE(top.out.find(command), std::string::npos) << command;
        auto help = RunCli({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command << ": " << help.err;
        EXPECT_NE(help.out.find("--help"), std::string::npos) << command;
    }
    EXPECT_NE(RunCli({"put", "--help"}).out.find("--verify"), std::string::npos);
    EXPECT_NE(RunCli({"get", "--help"}).out.find("--to"), std::string::npos);
    EXPECT_NE(RunCli({"list", "--help"}).out.find("--json"), std::string::npos);
    EXPECT_NE(RunCli({"rm", "--help"}).out.find("--yes"), std::string::npos);
    EXPECT_NE(RunCli({"sort", "--help"}).out.find("--order"), std::string::npos);
}

TEST(CliUsage, ArgumentErrorsExitWithTwo) {
    TempDir dir;
    std::string device = dir.path().string();
    // The witness for the last check: after all the refused commands the folder must still hold
    // just this one entry.
    WriteText(dir / "a.iso", "data");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"unknown"},
        {"put", device},
        {"put"},
        {"get", device, "a.iso"},
        {"get", device, "--to", device},
        {"get", device, "a.iso", "--to", (dir / "no-such-folder").string()},
        {"list"},
        {"list", device, "--bogus"},
        {"rm", device},
        {"sort", device, "--order", "size"},
        {"check", device, "extra"},
    };
    for (const auto& args : cases) {
        // The arguments joined for the failure message, since the exit status alone would not tell
        // which row failed.
        std::ostringstream shown;
        for (const auto& arg : args) {
            shown << arg << ' ';
        }
        auto run = RunCli(args);
        EXPECT_EQ(run.exitCode, 2) << shown.str() << "\n" << run.out << run.err;
        EXPECT_FALSE(run.err.empty()) << shown.str();
    }
    EXPECT_EQ(FolderOrder(dir.path()), std::vector<std::string>{"a.iso"});
}

TEST(CliUsage, MissingDeviceIsRefusedByEveryCommand) {
    TempDir dir;
    WriteText(dir / "a.iso", "data");
    std::string missing = (dir / "no-such-device").string();
    // An existing path that is a regular file must be refused in the same words as a path that
    // does not exist.
    std::string notFolder = (dir / "a.iso").string();
    for (const auto& device : {missing, notFolder}) {
        const std::vector<std::vector<std::string>> cases = {
            {"put", device, (dir / "a.iso").string()},
            {"get", device, "a.iso", "--to", dir.path().string()},
            {"list", device},
            {"list", device, "--json"},
            {"rm", device, "a.iso", "--yes"},
            {"sort", device},
            {"check", device},
        };
        for (const auto& args : cases) {
            auto run = RunCli(args);
            EXPECT_EQ(run.exitCode, 2) << args[0] << " " << device << "\n" << run.err;
            EXPECT_NE(run.err.find(device + ": no such device"), std::string::npos) << run.err;
        }
    }
    // Commands that write, such as put, must not create the device folder on their way to the
    // refusal.
    EXPECT_FALSE(fs::exists(missing));
}

TEST(CliUsage, NamesWithAFolderPartAreRefused) {
    TempDir device;
    TempDir target;
    fs::create_directory(device / "_iso");
    WriteText(device / "_iso" / "a.iso", "data");
    // Seen from the store, "../_iso/a.iso" leads back to an image that exists, so status 2 shows
    // that the name itself is refused and not that a file was missing.
    for (const char* name : {"../_iso/a.iso", "sub/a.iso", "/a.iso", "..", "."}) {
        auto get = RunCli({"get", device.path().string(), name, "--to", target.path().string()});
        EXPECT_EQ(get.exitCode, 2) << name << ": " << get.err;
        auto rm = RunCli({"rm", device.path().string(), name, "--yes"});
        EXPECT_EQ(rm.exitCode, 2) << name << ": " << rm.err;
    }
    EXPECT_TRUE(FolderOrder(target.path()).empty());
    EXPECT_TRUE(fs::exists(device / "_iso" / "a.iso"));
}

TEST(CliUsage, DrivesListsExistingFolderRoots) {
    auto run = RunCli({"drives"});
    // ASSERT, because after a failed run an empty output would skip the loop below and check
    // nothing.
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::istringstream lines(run.out);
    std::string line;
    while (std::getline(lines, line)) {
        EXPECT_TRUE(platform::IsPathSeparator(line.back())) << line;
        EXPECT_TRUE(fs::is_directory(line)) << line;
    }
}

TEST(CliUsage, VersionIsPrinted) {
    auto run = RunCli({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("tessaly-cli 1.042"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace tessaly::test
