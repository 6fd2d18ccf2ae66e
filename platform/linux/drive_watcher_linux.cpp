#include "platform/drive_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace tessaly::platform {
namespace {

// /proc/self/mountinfo reports every mount and unmount in this mount namespace to poll() as
// POLLPRI (with POLLERR); a second descriptor, an eventfd, ends the wait when the watcher goes.
class MountTableWatcher final : public DriveWatcher {
  public:
    MountTableWatcher(int mountTable, int wake, std::function<void()> changed)
        : mountTable_(mountTable), wake_(wake), changed_(std::move(changed)) {
        // Reading the table once marks its present state as seen.
        Drain();
        thread_ = std::thread([this] { Run(); });
    }

    ~MountTableWatcher() override {
        const std::uint64_t one = 1;
        while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
        }
        thread_.join();
        ::close(mountTable_);
        ::close(wake_);
    }

    MountTableWatcher(const MountTableWatcher&) = delete;
    MountTableWatcher& operator=(const MountTableWatcher&) = delete;

  private:
    void Run() {
        for (;;) {
            pollfd fds[2] = {{mountTable_, POLLPRI, 0}, {wake_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;  // nothing more can be watched; the drive list still has Refresh
            }
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & (POLLPRI | POLLERR)) != 0) {
                Drain();
                changed_();
            }
        }
    }

    // Older kernels mark a change as seen only when the table is read again.
    void Drain() {
        ::lseek(mountTable_, 0, SEEK_SET);
        char chunk[8192];
        for (;;) {
            const ssize_t n = ::read(mountTable_, chunk, sizeof chunk);
            if (n > 0 || (n < 0 && errno == EINTR)) {
                continue;
            }
            return;
        }
    }

    int mountTable_;
    int wake_;
    std::function<void()> changed_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<DriveWatcher> WatchDrives(std::function<void()> changed) {
    const int mountTable = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (mountTable < 0) {
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(mountTable);
        return nullptr;
    }
    return std::make_unique<MountTableWatcher>(mountTable, wake, std::move(changed));
}

}  // namespace tessaly::platform
