/*
 * Runs a FUSE program as a child process and ties its life to a mount point. Mount starts it and
 * polls until the mount shows up, the program ends or time runs out; Unmount takes the mount away
 * and then reaps the program. daemon_ is the shared state: it holds the pid of a child not yet
 * reaped and is -1 otherwise, so each path that reaps must also reset it.
 */
#include "support/fuse_mount.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/programs.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long a mount or an unmount may take before the fixture gives up.
constexpr int kAttempts = 1000;
// 1000 pauses of 10 ms make about ten seconds.
constexpr auto kPause = 10ms;

// /proc/self/mountinfo writes space, tab, newline and backslash as \ooo.
std::string DecodeMountField(const std::string& field) {
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three digits after the backslash: "a\040b" has octal 40, which is 32, a
        // space, so it reads "a b". The index then skips the digits.
        if (field[i] == '\\' && i + 3 < field.size()) {
            text.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            text.push_back(field[i]);
        }
    }
    return text;
}

// A true result has also reaped the child, so its pid must not be waited for or signalled again.
bool Ended(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void Reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

bool IsMountPoint(const fs::path& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        // The mount point is the fifth field of a line, and its blanks are escaped, so splitting
        // at blanks is enough.
        fields >> id >> parent >> device >> root >> mountPoint;
        if (DecodeMountField(mountPoint) == path.string()) {
            return true;
        }
    }
    return false;
}

bool FuseMount::Mount(const std::string& name, const std::vector<std::string>& args,
                      const fs::path& mountPoint, const fs::path& log, std::string& why,
                      const std::function<bool()>& ready) {
    if (daemon_ >= 0) {
        why = name + " is mounted already";
        return false;
    }
    name_ = name;
    mountPoint_ = mountPoint;
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        why = "cannot write " + log.string() + ": " + std::strerror(errno);
        return false;
    }
    daemon_ = StartProgram(args, logFd);
    // Saved at once, because closing the log may overwrite errno.
    const int error = errno;
    ::close(logFd);
    if (daemon_ < 0) {
        why = name + " could not be started: " + std::strerror(error);
        return false;
    }
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // `ready` is asked only once the mount is there, so it may look at files inside it.
        if (IsMountPoint(mountPoint_) && (!ready || ready())) {
            return true;
        }
        if (Ended(daemon_)) {
            daemon_ = -1;
            why = name + " ended without mounting: " + ReadText(log);
            return false;
        }
        std::this_thread::sleep_for(kPause);
    }
    // The program is still running here, so it is told to stop and then reaped; without the
    // signal, Reap could block for good.
    why = name + " did not mount: " + ReadText(log);
    ::kill(daemon_, SIGTERM);
    Reap(daemon_);
    daemon_ = -1;
    return false;
}

bool FuseMount::Unmount(std::string& why) {
    if (daemon_ < 0) {
        return true;
    }
    // A device that vanished was unmounted already; the file system ends with its last user.
    if (!IsMountPoint(mountPoint_)) {
        // The program gets the same ten seconds to finish by itself, since what it holds is
        // complete only after its own end. SIGTERM is the fallback.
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
    // A program that was just killed, or a file just closed, may keep the volume busy a moment.
    bool unmounted = false;
    int error = 0;
    for (int attempt = 0; attempt < kAttempts && !unmounted; ++attempt) {
        unmounted = ::umount2(mountPoint_.c_str(), 0) == 0;
        error = errno;
        if (!unmounted) {
            // The mount may go on its own (a vanishing device's lazy unmount) between the test
            // above and this call.
            if (error == EINVAL && !IsMountPoint(mountPoint_)) {
                return Unmount(why);
            }
            // Only a busy volume is worth another try; other errors would not pass with time.
            if (error != EBUSY) {
                break;
            }
            std::this_thread::sleep_for(kPause);
        }
    }
    // The lazy detach takes the mount out of the tree even while it is in use, and the signal lets
    // the reaping below finish. The result is still false, but daemon_ is cleared, so the
    // destructor does not try again.
    if (!unmounted) {
        why = name_ + " could not be unmounted: " + std::strerror(error);
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
        ::kill(daemon_, SIGTERM);
    }
    // After a plain unmount the program ends by itself, and waiting for that is what makes its
    // image complete for other readers.
    Reap(daemon_);
    daemon_ = -1;
    return unmounted;
}

FuseMount::~FuseMount() {
    std::string why;
    Unmount(why);
}

}  // namespace tessaly::test
