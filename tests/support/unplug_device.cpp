/*
 * Runs the unpluggable FUSE program as a child process and drives it through files and a socket in
 * a temporary folder. Make() lays out that folder and mounts the device with a default plan, and
 * Mount() turns a plan into command-line options and waits until the volume is really there.
 * daemon_ is the state the rest depends on: it holds the child's pid from a successful spawn until
 * the child is reaped, and -1 otherwise. Mount() and Reset() refuse while it is set. Unplug()
 * talks to the control socket, while UnpluggedAt() and Calls() parse what the child wrote to the
 * state folder.
 */
#include "support/unplug_device.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/fat32_volume.h"

extern char** environ;

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each polling loop sleeps at most 500 times 10 ms, so it gives up after about 5 seconds.
constexpr int kAttempts = 500;
constexpr auto kPause = 10ms;

// The mount point is the fifth field of a mountinfo line: "41 29 0:52 / /tmp/x/device rw" gives
// "/tmp/x/device".
bool IsMountPoint(const fs::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        fields >> id >> parent >> device >> root >> mountPoint;
        if (mountPoint == path.string()) {  // our paths hold no characters mountinfo escapes
            return true;
        }
    }
    return false;
}

// Does not block: waitpid returns 0 while the child runs. A true result has also reaped the child,
// so the caller must forget the pid and not wait for it again.
bool Ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Gives only names that the program's --error option accepts. Any other value, ENOENT for example,
// becomes EIO.
const char* ErrorName(int error) {
    switch (error) {
        case ENODEV:
            return "ENODEV";
        case ENXIO:
            return "ENXIO";
        case ENOTCONN:
            return "ENOTCONN";
        default:
            return "EIO";
    }
}

}  // namespace

// The words must match those --keep accepts, or the program ends with its usage text instead of
// mounting.
const char* KeepName(UnplugPlan::Keep keep) {
    switch (keep) {
        case UnplugPlan::Keep::All:
            return "all";
        case UnplugPlan::Keep::Data:
            return "data";
        case UnplugPlan::Keep::Entries:
            return "entries";
        case UnplugPlan::Keep::None:
            break;
    }
    return "none";
}

// `why` is set only when the result is empty.
std::string UsableUnplugFs(std::string& why) {
#ifndef TESSALY_UNPLUG_FS_PATH
    why =
        "the unplug device was not built: libfuse3-dev was missing when the tests were configured";
    return {};
#else
    if (::geteuid() != 0) {
        why = "mounting the unplug device needs root";
        return {};
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse is missing or not usable";
        return {};
    }
    if (::access(TESSALY_UNPLUG_FS_PATH, X_OK) != 0) {
        why = std::string(TESSALY_UNPLUG_FS_PATH) + " is missing";
        return {};
    }
    return TESSALY_UNPLUG_FS_PATH;
#endif
}

std::unique_ptr<UnplugDevice> UnplugDevice::Make(std::string& why) {
    if (UsableUnplugFs(why).empty()) {
        return nullptr;
    }
    std::unique_ptr<UnplugDevice> device(new UnplugDevice());
    // Backing and state share one parent because the program hard-links files between them, which
    // works only within one file system.
    device->backing_ = device->dir_ / "backing";
    device->state_ = device->dir_ / "state";
    device->root_ = device->dir_ / "device";
    for (const auto& folder : {device->backing_, device->state_, device->root_}) {
        fs::create_directory(folder);
    }
    if (!device->Mount({}, why)) {
        return nullptr;
    }
    return device;
}

bool UnplugDevice::Mount(const UnplugPlan& plan, std::string& why) {
    if (daemon_ >= 0) {
        why = "already mounted";
        return false;
    }
    std::string program = UsableUnplugFs(why);
    if (program.empty()) {
        return false;
    }
    std::vector<std::string> args = {program, "--keep", KeepName(plan.keep), "--error",
                                     ErrorName(plan.error)};
    if (!plan.keepFolder.empty()) {
        args.insert(args.end(), {"--keep-folder", plan.keepFolder});
    }
    if (plan.vanish) {
        args.push_back("--vanish");
    }
    // With at = 3 and Count::Calls this adds "--unplug-at-call 3"; with at = 0 neither option is
    // passed and the device waits for Unplug().
    if (plan.at > 0) {
        args.push_back(plan.count == UnplugPlan::Count::Changes ? "--unplug-at"
                                                                : "--unplug-at-call");
        args.push_back(std::to_string(plan.at));
    }
    args.insert(args.end(), {backing_.string(), state_.string(), root_.string()});
    // argv points into the strings of args, so args must not change from here until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    fs::path log = state_ / "log";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in order, so stderr joins the log only after stdout has been opened on it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // posix_spawn returns its error number instead of setting errno, hence strerror(rc) below.
    int rc = posix_spawn(&daemon_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        daemon_ = -1;
        why = "the unplug device could not be started: " + std::string(std::strerror(rc));
        return false;
    }
    // The program listens on its control socket before it mounts, and clears the previous run's
    // trace and unplug record earlier still, so a mounted volume means these belong to this run.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (IsMountPoint(root_) && fs::exists(state_ / "control")) {
            return true;
        }
        if (Ended(daemon_)) {
            daemon_ = -1;
            why = "the unplug device ended without mounting: " + ReadText(log);
            return false;
        }
        std::this_thread::sleep_for(kPause);
    }
    why = "the unplug device did not mount: " + ReadText(log);
    ::kill(daemon_, SIGTERM);
    Reap(daemon_);
    daemon_ = -1;
    return false;
}

bool UnplugDevice::Unmount(std::string& why) {
    if (daemon_ < 0) {
        return true;
    }
    // A device that vanished was unmounted already; the file system ends with its last user.
    if (!IsMountPoint(root_)) {
        // After a lazy unmount the program lives on while files are still open, so it gets time to
        // end by itself before SIGTERM.
        bool ended = false;
        for (int attempt = 0; attempt < kAttempts && !ended; ++attempt) {
            ended = Ended(daemon_);
            if (!ended) {
                std::this_thread::sleep_for(kPause);
            }
        }
        if (!ended) {
            ::kill(daemon_, SIGTERM);
            Reap(daemon_);
        }
        daemon_ = -1;
        return true;
    }
    // A program that was just killed may keep the volume busy for a moment.
    bool unmounted = false;
    for (int attempt = 0; attempt < kAttempts && !unmounted; ++attempt) {
        unmounted = ::umount2(root_.c_str(), 0) == 0;
        if (!unmounted) {
            // The device may vanish (its own lazy unmount) between the test above and this call.
            if (errno == EINVAL && !IsMountPoint(root_)) {
                // The second call finds no mount point and takes the waiting branch above.
                return Unmount(why);
            }
            // Only a busy volume can free itself with time; other errors end the loop at once.
            if (errno != EBUSY) {
                break;
            }
            std::this_thread::sleep_for(kPause);
        }
    }
    if (!unmounted) {
        why = "the unplug device could not be unmounted: " + std::string(std::strerror(errno));
        ::umount2(root_.c_str(), MNT_DETACH);
        ::kill(daemon_, SIGTERM);
    }
    // The program writes pending changes to the backing folder after its mount has gone, so that
    // folder is complete only once the process has ended.
    Reap(daemon_);
    daemon_ = -1;
    return unmounted;
}

// Runs before dir_ is destroyed, so the volume is unmounted before its folder is removed.
UnplugDevice::~UnplugDevice() {
    std::string why;
    Unmount(why);
}

bool UnplugDevice::Reset(std::string& why) {
    if (daemon_ >= 0) {
        why = "the device is mounted";
        return false;
    }
    std::error_code ec;
    // The state folder goes too, so the recorded entry order, the trace and the unplug record do
    // not outlast the volume.
    for (const auto& folder : {backing_, state_}) {
        fs::remove_all(folder, ec);
        fs::create_directory(folder, ec);
    }
    if (ec) {
        why = "cannot empty the device: " + ec.message();
    }
    return !ec;
}

bool UnplugDevice::Unplug(std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (state_ / "control").string();
    // Uses >= to leave room for the terminating null that the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        why = "the control socket's path is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        why = "no answer on the control socket: " + std::string(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    const char command[] = "unplug\n";
    char answer[16] = {};
    // Sends the 7 characters without the null. The program answers after it has settled what
    // survives, so on "ok" the backing folder already shows the result.
    bool ok = ::write(fd, command, sizeof command - 1) == sizeof command - 1 &&
              ::read(fd, answer, sizeof answer - 1) > 0 && std::string(answer) == "ok\n";
    ::close(fd);
    if (!ok) {
        why = "the device did not confirm the unplug";
    }
    return ok;
}

std::optional<UnplugDevice::Clock::time_point> UnplugDevice::UnpluggedAt() const {
    std::ifstream in(state_ / "unplugged");
    long long ns = 0;
    // Reads only the first field, the time; a missing file fails here as well and means no unplug.
    if (!(in >> ns)) {
        return std::nullopt;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, shared by every process of the machine.
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

std::vector<DeviceCall> UnplugDevice::Calls() const {
    std::vector<DeviceCall> calls;
    std::ifstream in(state_ / "trace");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        DeviceCall call;
        std::string change;
        if (!(fields >> call.number >> change >> call.call)) {
            continue;  // "unplugged …"
        }
        // "12 5 rename /a b" gives number 12 and change 5; a "-" marks a call that changes
        // nothing.
        call.change = change == "-" ? 0 : std::stol(change);
        // Takes the rest of the line, so spaces inside a path are kept; with no path it stays
        // empty.
        std::getline(fields >> std::ws, call.path);
        calls.push_back(call);
    }
    return calls;
}

}  // namespace tessaly::test
