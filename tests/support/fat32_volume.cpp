/*
 * Formats a sparse image as FAT32, mounts it through a fusefat child process and takes it down
 * again. Make checks the preconditions, then Mount runs mkfs, starts the daemon and polls until
 * the mount shows up. The pid in daemon_ links the steps: it is set while fusefat has yet to be
 * reaped and -1 otherwise, and Unmount and the destructor act on it. Programs start through Spawn,
 * with their output read from a pipe or, for the daemon, sent to a log file that supplies the
 * failure text.
 */
#include "support/fat32_volume.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// How long a mount or an unmount may take before the fixture gives up.
constexpr int kAttempts = 500;
// 500 attempts with 20 ms between them give about 10 seconds, plus the time the attempts
// themselves take.
constexpr auto kPause = std::chrono::milliseconds(20);

// /proc/self/mountinfo writes space, tab, newline and backslash as \ooo.
std::string DecodeMountField(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The digits sit at i + 1 to i + 3, so a backslash nearer the end is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            // The digits are base 8: \040 is 32, a space, so "/tmp/a\040b" becomes "/tmp/a b".
            text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// The comparison is by text and resolves no symbolic links, so the path must be spelled as the
// kernel lists it.
bool IsMountPoint(const fs::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // Splitting at spaces works because the names are still escaped here; decoding has to come
        // after it.
        fields >> id >> parent >> device >> root >> mountPoint;
        if (DecodeMountField(mountPoint) == path.string()) {
            return true;
        }
    }
    return false;
}

// Starts a program with stdout and stderr going to the given file descriptor.
pid_t Spawn(const std::vector<std::string>& args, int outputFd) {
    // These pointers lead into the strings of args, which must stay unchanged until posix_spawn
    // returns.
    std::vector<char*> argv;
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open across exec, while the descriptor they come from, opened
    // with O_CLOEXEC, closes there.
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFd, STDERR_FILENO);
    // A program that asks a question reads end of file instead of waiting at the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so callers pass the full path from FindProgram. It returns
    // the error number itself, 0 for success.
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitFor(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    // A child killed by a signal has no exit status and gives -1, like a failed wait.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// fuse 3 systems name it fusermount3.
std::string Fusermount() {
    std::string program = FindProgram("fusermount");
    return program.empty() ? FindProgram("fusermount3") : program;
}

}  // namespace

std::string FindProgram(const std::string& name) {
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The added folders come last, so a program in PATH wins. With PATH unset the list starts with
    // an empty entry, which the loop skips.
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
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    // The parent closes its own write end right after this, or the read below would never see end
    // of file.
    pid_t pid = Spawn(args, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string text;
    char chunk[4096];
    for (;;) {
        // The output is drained before WaitFor: a child that fills the pipe blocks until someone
        // reads, so waiting first could hang both.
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
    // After a failed start no writer is left, so the loop has ended at once and the output is
    // empty.
    return pid < 0 ? -1 : WaitFor(pid);
}

bool FixturesRequired() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" does not.
    return ci != nullptr && std::string(ci) == "true";
}

std::unique_ptr<Fat32Volume> Fat32Volume::Make(std::uint64_t size, std::string& why) {
    if (::geteuid() != 0) {
        why = "mounting a FAT32 volume with fusefat needs root";
        return nullptr;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse is missing or not usable";
        return nullptr;
    }
    for (const char* tool : {"mkfs.vfat", "fusefat"}) {
        if (FindProgram(tool).empty()) {
            why = std::string(tool) + " is not installed (packages dosfstools, fusefat)";
            return nullptr;
        }
    }
    if (Fusermount().empty()) {
        why = "fusermount is not installed (package fuse)";
        return nullptr;
    }
    std::unique_ptr<Fat32Volume> volume(new Fat32Volume());
    // Each failing path in Mount leaves daemon_ at -1, so destroying the volume here has no
    // process to stop.
    if (!volume->Mount(size, why)) {
        return nullptr;
    }
    return volume;
}

bool Fat32Volume::Mount(std::uint64_t size, std::string& why) {
    image_ = dir_ / "fat32.img";
    root_ = dir_ / "volume";
    fs::create_directory(root_);
    MakeSparseFile(image_, size);

    std::string output;
    std::vector<std::string> mkfs = {FindProgram("mkfs.vfat"), "-F", "32"};
    // 64 sectors of 512 bytes make the 32 KiB. A volume of exactly 4 GiB gets them too; a smaller
    // one keeps the mkfs default.
    if (size >= (std::uint64_t{4} << 30)) {
        // 32 KiB clusters, as devices of this size are formatted; fusefat is also much faster
        // with them than with the small clusters mkfs picks by default.
        mkfs.insert(mkfs.end(), {"-s", "64"});
    }
    mkfs.push_back(image_.string());
    if (RunProgram(mkfs, &output) != 0) {
        why = "mkfs.vfat failed: " + output;
        return false;
    }

    // In the foreground, fusefat stays our child: we know when it has ended and the image is
    // complete.
    fs::path log = dir_ / "fusefat.log";
    int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    daemon_ =
        Spawn({FindProgram("fusefat"), "-f", "-o", "rw+", image_.string(), root_.string()}, logFd);
    ::close(logFd);
    if (daemon_ < 0) {
        why = "fusefat could not be started";
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The mount is looked for before the child's end, and the pause comes only when neither
        // has happened.
        if (IsMountPoint(root_)) {
            return true;
        }
        int status = 0;
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
            // waitpid has just reaped the child, so its pid may go to another process and must not
            // be signalled or waited for again.
            daemon_ = -1;
            why = "fusefat ended without mounting: " + ReadText(log);
            return false;
        }
        std::this_thread::sleep_for(kPause);
    }
    why = "fusefat did not mount the volume: " + ReadText(log);
    ::kill(daemon_, SIGTERM);
    WaitFor(daemon_);
    daemon_ = -1;
    return false;
}

bool Fat32Volume::Unmount(std::string& why) {
    // A second call, or one after a failed mount, succeeds and leaves `why` untouched.
    if (daemon_ < 0) {
        return true;
    }
    // A file just closed may keep the volume busy for a moment.
    bool unmounted = false;
    std::string output;
    for (int attempt = 0; attempt < kAttempts && !unmounted; ++attempt) {
        unmounted = RunProgram({Fusermount(), "-u", root_.string()}, &output) == 0;
        if (!unmounted) {
            std::this_thread::sleep_for(kPause);
        }
    }
    if (!unmounted) {
        why = "fusermount -u failed: " + output;
        // The lazy unmount detaches even a busy volume from the tree, so removing the temporary
        // folder later does not walk into it. SIGTERM then ends the daemon, which the wait below
        // needs.
        RunProgram({FindProgram("umount"), "-l", root_.string()});
        ::kill(daemon_, SIGTERM);
    }
    WaitFor(daemon_);
    daemon_ = -1;
    return unmounted;
}

Fat32Volume::~Fat32Volume() {
    // This body runs before the members are destroyed, so the volume is gone before dir_ removes
    // its folder. The reason for a failure is dropped.
    std::string why;
    Unmount(why);
}

std::vector<std::string> ImageFolderOrder(const std::filesystem::path& image,
                                          const std::string& folder) {
    std::string output;
    int status =
        RunProgram({FindProgram("mdir"), "-b", "-i", image.string(), "::/" + folder}, &output);
    // A failing mdir marks the test as failed but does not stop it; the lines it did print are
    // still parsed.
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> names;
    std::istringstream lines(output);
    std::string prefix = "::/" + folder + "/";
    for (std::string line; std::getline(lines, line);) {
        // For the folder "Music", the line "::/Music/Album/" gives "Album"; lines without the
        // prefix, such as messages, are skipped.
        if (line.starts_with(prefix)) {
            std::string name = line.substr(prefix.size());
            if (name.ends_with('/')) {
                name.pop_back();  // mdir marks folders
            }
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace tessaly::test
