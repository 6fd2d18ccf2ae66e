/*
 * Starts the built program with posix_spawn, its stdin taken from a file or a pseudo-terminal and
 * its two outputs sent to files in the object's own temporary folder. Since the outputs are files
 * and not pipes, a program that prints a lot never blocks on a reader. The constructor sets pid_,
 * which the other methods work on; Wait collects the process, reads the files and keeps the result
 * in run_ for later calls.
 */
#include "cli_runner.h"

#include "support/fat32_volume.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tessaly::test {
namespace {

// Folds a wait status into one number the way a shell does: exit(2) gives 2, and death by SIGKILL
// (9) gives 128 + 9 = 137.
int ExitCodeOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return -1;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const CliInput& input) {
    std::vector<std::string> full{TESSALY_CLI_PATH};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into the strings of full, so full has to be complete before this loop and stay
    // unchanged until posix_spawn returns.
    for (auto& arg : full) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int terminalSide = -1;
    if (input.onTerminal) {
        if (::openpty(&terminal_, &terminalSide, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        // The terminal keeps typed text until the program reads it, like a person typing ahead.
        if (::write(terminal_, input.text.data(), input.text.size()) !=
            static_cast<ssize_t>(input.text.size())) {
            throw std::runtime_error("cannot type into the pseudo-terminal");
        }
        posix_spawn_file_actions_adddup2(&actions, terminalSide, STDIN_FILENO);
    } else {
        // Written before the start, because the child opens it without O_CREAT.
        WriteText(dir_ / "stdin", input.text);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, (dir_ / "stdin").c_str(), O_RDONLY,
                                         0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own descriptors for this side by now, so the parent's copy is closed
    // whether or not the start succeeded.
    if (terminalSide >= 0) {
        ::close(terminalSide);
    }
    if (rc != 0) {
        throw std::runtime_error(std::string("cannot start ") + TESSALY_CLI_PATH);
    }
}

CliProcess::~CliProcess() {
    // The kill comes first, or Wait would block for as long as the program chose to run.
    if (!waited_) {
        ::kill(pid_, SIGKILL);
        Wait();
    }
}

bool CliProcess::Exited() {
    siginfo_t info{};
    // WNOWAIT leaves the ended process to be collected, so Wait still gets its status. With
    // WNOHANG the call also returns 0 while the program runs, and si_pid then stays 0, hence the
    // comparison.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

void CliProcess::Signal(int signal) {
    ::kill(pid_, signal);
}

CliRun CliProcess::Wait() {
    if (waited_) {
        return run_;
    }
    int status = 0;
    // A signal to the test process can interrupt the wait; giving up then would leave status at 0,
    // which reads as a clean exit.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // Closed after the program has ended, since closing it earlier would hang up the program's
    // terminal.
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
    run_.exitCode = ExitCodeOf(status);
    run_.out = ReadText(dir_ / "stdout");
    run_.err = ReadText(dir_ / "stderr");
    return run_;
}

CliRun RunCli(const std::vector<std::string>& args, const CliInput& input) {
    CliProcess process(args, input);
    return process.Wait();
}

std::string UsableStrace(std::string& why) {
    std::string strace = FindProgram("strace");
    if (strace.empty()) {
        why = "strace is not installed";
        return {};
    }
    std::string output;
    // A trial run on /bin/true, because an installed strace may still be forbidden to trace.
    if (RunProgram({strace, "-f", "-o", "/dev/null", "/bin/true"}, &output) != 0) {
        why = "strace cannot trace here: " + output;
        return {};
    }
    return strace;
}

std::string NoLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    // The caller's options come first, as the last setting of a flag wins: "a=1" becomes
    // "ASAN_OPTIONS=a=1:detect_leaks=0".
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") +
           "detect_leaks=0";
}

}  // namespace tessaly::test
