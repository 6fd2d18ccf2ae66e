#pragma once

#include <sys/types.h>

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

struct CliInput {
    // Text the program reads on stdin (a file, not a terminal); ignored when onTerminal is set.
    std::string text;
    // Gives the program a terminal on stdin that has already received the text.
    bool onTerminal = false;
};

// A program started in the background, so a test can watch it and send it signals.
class CliProcess {
  public:
    explicit CliProcess(const std::vector<std::string>& args, const CliInput& input = {});
    ~CliProcess();
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    pid_t pid() const { return pid_; }
    // True once the program has ended (without collecting it).
    bool Exited();
    void Signal(int signal);
    CliRun Wait();

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    void* process_ = nullptr;  // the process handle on Windows
    int terminal_ = -1;        // the terminal's controlling side, kept open while the program runs
    bool waited_ = false;
    CliRun run_;
};

// Runs the program to its end.
CliRun RunCli(const std::vector<std::string>& args, const CliInput& input = {});

// strace's path, or empty with the reason when it is missing or may not trace here. Under
// CI=true (FixturesRequired()) the tests that need it fail instead of skipping.
std::string UsableStrace(std::string& why);

// "ASAN_OPTIONS=…:detect_leaks=0", for `env` in front of a program run under strace:
// LeakSanitizer cannot run under a tracer.
std::string NoLeakCheck();

}  // namespace tessaly::test
