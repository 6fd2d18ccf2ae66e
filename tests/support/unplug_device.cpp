/*
 * Runs the unplug file system's program for a test and reads back what it did. Make checks that
 * the program can run, lays out the folders and mounts them; Mount turns a plan into the program's
 * command line. From then on the two processes share only the state folder: Unplug speaks through
 * its socket, while UnpluggedAt and Calls parse text files there. The program starts those files
 * afresh at each mount, so read them before the next Mount or Reset.
 */
#include "support/unplug_device.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// The program refuses any name but these four and would not mount, so every other error number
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
    // Checked before the object exists, so a machine that cannot run the program gets no temporary
    // folder.
    if (UsableUnplugFs(why).empty()) {
        return nullptr;
    }
    std::unique_ptr<UnplugDevice> device(new UnplugDevice());
    device->backing_ = device->dir_ / "backing";
    device->state_ = device->dir_ / "state";
    device->root_ = device->dir_ / "device";
    // Siblings in one temporary folder, since the program hard-links files between backing and
    // state, and links cannot cross file systems.
    for (const auto& folder : {device->backing_, device->state_, device->root_}) {
        fs::create_directory(folder);
    }
    if (!device->Mount({}, why)) {
        return nullptr;
    }
    return device;
}

bool UnplugDevice::Mount(const UnplugPlan& plan, std::string& why) {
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
    // With at = 3 and Count::Changes this adds "--unplug-at 3": two changing calls succeed and the
    // third fails. With 0 only Unplug() pulls the device.
    if (plan.at > 0) {
        args.push_back(plan.count == UnplugPlan::Count::Changes ? "--unplug-at"
                                                                : "--unplug-at-call");
        args.push_back(std::to_string(plan.at));
    }
    args.insert(args.end(), {backing_.string(), state_.string(), root_.string()});
    // Ready once its control socket is there.
    return fuse_.Mount("the unplug device", args, root_, state_ / "log", why,
                       [this] { return fs::exists(state_ / "control"); });
}

bool UnplugDevice::Unmount(std::string& why) {
    return fuse_.Unmount(why);
}

// Unmounts before the members go: dir_ is declared first and so destroyed last, which removes the
// folders only after the mount is dealt with.
UnplugDevice::~UnplugDevice() {
    std::string why;
    Unmount(why);
}

bool UnplugDevice::Reset(std::string& why) {
    if (fuse_.Mounted()) {
        why = "the device is mounted";
        return false;
    }
    std::error_code ec;
    // The state goes too, and with it the recorded entry order, the trace and the unplug record:
    // Calls() is then empty and UnpluggedAt() has no value.
    for (const auto& folder : {backing_, state_}) {
        fs::remove_all(folder, ec);
        fs::create_directory(folder, ec);
    }
    if (ec) {
        why = "cannot empty the device: " + ec.message();
    }
    return !ec;
}

// The program answers only after it has settled the backing folder, so on true backing() already
// shows what survived. A device already unplugged also answers "ok" while its program runs.
bool UnplugDevice::Unplug(std::string& why) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (state_ / "control").string();
    // The terminating zero must fit as well: of Linux's 108 bytes a path may use 107.
    if (path.size() >= sizeof address.sun_path) {
        why = "the control socket's path is too long";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The error text is taken before close, which may change errno.
        why = "no answer on the control socket: " + std::string(std::strerror(errno));
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    const char command[] = "unplug\n";
    // Zero-filled and read one byte short, so the answer is always terminated.
    char answer[16] = {};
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
    if (!(in >> ns)) {
        return std::nullopt;
    }
    // steady_clock is CLOCK_MONOTONIC on Linux, shared by every process of the machine.
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(ns)));
}

// The program traces a call before deciding whether to unplug at it, so the call that failed is
// listed, as are later ones.
std::vector<DeviceCall> UnplugDevice::Calls() const {
    std::vector<DeviceCall> calls;
    std::ifstream in(state_ / "trace");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        DeviceCall call;
        std::string change;
        std::string bytes;
        if (!(fields >> call.number >> change >> call.call >> bytes)) {
            continue;  // "unplugged …"
        }
        // A "-" would make stol throw. Change numbers start at 1, so 0 is free to mean none.
        call.change = change == "-" ? 0 : std::stol(change);
        call.bytes = bytes == "-" ? 0 : std::stoull(bytes);
        // The path is the rest of the line, so "12 5 write 4096 /a b" gives "/a b"; with nothing
        // left it stays empty.
        std::getline(fields >> std::ws, call.path);
        calls.push_back(call);
    }
    return calls;
}

}  // namespace tessaly::test
