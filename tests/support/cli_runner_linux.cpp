/*
 * Runs the command-line program as a child process with its output in files, and turns its end
 * into an exit code and the two texts. The constructor builds the argument list, wires up the
 * three standard streams and spawns; Exited looks without consuming the child's status, and Wait
 * consumes it and stores the result in run_. Once waited_ is set, both answer from the object
 * itself. Signal and Kill go straight to pid_, so they belong before Wait, while that number still
 * names this child.
 */
#include "support/cli_runner.h"

#include "support/programs.h"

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

// Follows the shell's convention, so a child ended by SIGKILL (9) gives 137.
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

CliProcess::CliProcess(const std::vector<std::string>& args, const CliStart& start) : args_(args) {
    // A wrapper's words go first, so full[0] is what gets spawned. The placeholders become real
    // paths here because the caller cannot know the object's folder in advance.
    std::vector<std::string> full = start.behind;
    for (auto& arg : full) {
        if (arg == OutFile || arg == ErrFile) {
            arg = (arg == OutFile ? OutPath() : ErrPath()).string();
        }
    }
    full.push_back(TESSALY_CLI_PATH);
    full.insert(full.end(), args.begin(), args.end());
    // The pointers lead into the strings of `full`, which must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (auto& arg : full) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int terminalSide = -1;
    if (start.onTerminal) {
        if (::openpty(&terminal_, &terminalSide, nullptr, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot open a pseudo-terminal");
        }
        // The terminal keeps typed text until the program reads it, like a person typing ahead.
        if (::write(terminal_, start.text.data(), start.text.size()) !=
            static_cast<ssize_t>(start.text.size())) {
            throw std::runtime_error("cannot type into the pseudo-terminal");
        }
        posix_spawn_file_actions_adddup2(&actions, terminalSide, STDIN_FILENO);
    } else {
        WriteText(dir_ / "stdin", start.text);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, (dir_ / "stdin").c_str(), O_RDONLY,
                                         0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, ErrPath().c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec, for example SIGHUP under nohup. Resetting both
    // lets them act on the child whatever the test run inherited.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (terminalSide >= 0) {
        ::close(terminalSide);
    }
    if (rc != 0) {
        throw std::runtime_error("cannot start " + full[0]);
    }
}

bool CliProcess::Exited() {
    if (waited_) {
        return true;
    }
    // With WNOHANG, waitid also returns 0 when the child is still running and leaves si_pid at 0,
    // hence the zeroed struct and the pid comparison. WNOWAIT keeps the status for Wait to
    // collect.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

void CliProcess::Signal(int signal) {
    ::kill(pid_, signal);
}

void CliProcess::Kill() {
    ::kill(pid_, SIGKILL);
}

CliRun CliProcess::Wait() {
    if (waited_) {
        return run_;
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    waited_ = true;
    // Closing this side hangs up the child's terminal, so it has to come after the child has
    // ended.
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
    run_.exitCode = ExitCodeOf(status);
    run_.out = Out();
    run_.err = Err();
    return run_;
}

std::string UsableStrace(std::string& why) {
    std::string strace = FindProgram("strace");
    if (strace.empty()) {
        why = "strace is not installed";
        return {};
    }
    std::string output;
    // Being installed is not enough, since a container may forbid tracing; a trial run on
    // /bin/true shows it. The trace goes to /dev/null, which leaves strace's own messages for
    // `why`.
    if (RunProgram({strace, "-f", "-o", "/dev/null", "/bin/true"}, &output) != 0) {
        why = "strace cannot trace here: " + output;
        return {};
    }
    return strace;
}

// Gives a NAME=value word. Options already set stay in front, as in
// "ASAN_OPTIONS=verbosity=1:detect_leaks=0", because the last setting of an option wins.
std::string NoLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options ? std::string(options) + ":" : "") +
           "detect_leaks=0";
}

}  // namespace tessaly::test
