/*
 * Finds and runs other programs without a shell. StartProgram spawns one with both output streams
 * on a given descriptor and leaves the waiting to its caller. RunProgram builds on it: it gives
 * the child a pipe, reads that to its end and then reaps the child.
 */
#include "support/programs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// A program ended by a signal gives -1, just like a failed wait.
int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

pid_t StartProgram(const std::vector<std::string>& args, int outputFd) {
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error instead of setting errno, so it is copied there for the
    // caller.
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

std::string FindProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders come last, so PATH wins, yet tools in sbin are found when a user's PATH
    // lacks it. Empty entries are skipped below.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(dirs);
    std::string dir;
    while (std::getline(list, dir, ':')) {
        fs::path candidate = fs::path(dir) / name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
    }
    return {};
}

int RunProgram(const std::vector<std::string>& args, std::string* output) {
    int pipeFds[2];
    // Close-on-exec keeps the pipe's original ends out of the child; the copies on stdout and
    // stderr do not carry the flag.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    // The parent's write end is closed right after the start, or the reading below would never see
    // the end.
    pid_t pid = StartProgram(args, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    // Reading comes before waiting: a child that fills the pipe blocks until someone reads, and
    // would never end. When the start failed, the pipe has no writer, so the first read gives 0
    // and the output is empty.
    for (;;) {
        ssize_t n = ::read(pipeFds[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    if (output != nullptr) {
        *output = std::move(text);
    }
    return pid < 0 ? -1 : WaitFor(pid);
}

}  // namespace tessaly::test
