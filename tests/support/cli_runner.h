#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Runs the built tessaly-cli as a separate process, the way a script or a person does.
namespace tessaly::test {

struct CliRun {
    int exitCode = -1;  // 128 + the signal when the program was killed by one
    std::string out;
    std::string err;
};

// How the program is started.
struct CliStart {
    // Text the program reads on stdin (a file, not a terminal); ignored when onTerminal is set.
    std::string text = {};
    // Gives the program a terminal on stdin that has already received the text.
    bool onTerminal = false;
    // A program that the CLI runs behind, with its arguments: strace injecting a fault, a shell
    // that sets a limit or a redirection and then execs "$0" "$@", env; the CLI's path and
    // arguments follow them. CliProcess::OutFile and ErrFile in it stand for the files that
    // take the CLI's output. A Linux fixture.
    std::vector<std::string> behind = {};
};

// A program started in the background, so a test can watch it and send it signals. On Linux
// SIGINT and SIGHUP start at their defaults, whatever the test runner ignores.
class CliProcess {
  public:
    static constexpr const char* OutFile = "{out}";
    static constexpr const char* ErrFile = "{err}";

    explicit CliProcess(const std::vector<std::string>& args, const CliStart& start = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True once the program has ended (without collecting it).
    bool Exited();
    // Waits at most `limit` for the program to end; true when it has.
    bool ExitsWithin(std::chrono::milliseconds limit);
    void Signal(int signal);
    // Ends the program at once, as SIGKILL does.
    void Kill();
    // What the program has written so far.
    std::string Out() const;
    std::string Err() const;
    // Collects the program.
    CliRun Wait();
    // Collects the program; one still running after `limit` is hung: the test fails, and the
    // program is killed.
    CliRun WaitAtMost(std::chrono::seconds limit);

  private:
    std::filesystem::path OutPath() const { return dir_ / "stdout"; }
    std::filesystem::path ErrPath() const { return dir_ / "stderr"; }

    TempDir dir_;
    std::vector<std::string> args_;
    pid_t pid_ = -1;
    void* process_ = nullptr;  // the process handle on Windows
    int terminal_ = -1;        // the terminal's controlling side, kept open while the program runs
    bool waited_ = false;
    CliRun run_;
};

// Runs the program to its end.
CliRun RunCli(const std::vector<std::string>& args, const CliStart& start = {});

// strace's path, or empty with the reason when it is missing or may not trace here. Under
// CI=true (FixturesRequired()) the tests that need it fail instead of skipping.
std::string UsableStrace(std::string& why);

// "ASAN_OPTIONS=…:detect_leaks=0", for `env` in front of a program run under strace:
// LeakSanitizer cannot run under a tracer.
std::string NoLeakCheck();

}  // namespace tessaly::test
