#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tessaly::test {

// Whether the folder is a mount point now, as /proc/self/mountinfo lists it.
bool IsMountPoint(const std::filesystem::path& path);

// A FUSE file system whose program (fusefat, the unplug device) the test starts in the
// foreground, so that it stays the test's child: when it has ended, what it holds is complete
// for other readers. Mounted from Mount() until Unmount() or the end of the object.
class FuseMount {
  public:
    FuseMount() = default;
    ~FuseMount();
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    // Starts the program (args[0], a full path) with its output in `log`, and waits until
    // `mountPoint` is mounted and `ready`, when given, holds. False with the reason in `why`,
    // which `name` words, when it ends first or does not mount within ten seconds.
    bool Mount(const std::string& name, const std::vector<std::string>& args,
               const std::filesystem::path& mountPoint, const std::filesystem::path& log,
               std::string& why, const std::function<bool()>& ready = {});
    bool Mounted() const { return daemon_ >= 0; }
    // Unmounts, trying again while a file just closed keeps it busy, and waits for the program
    // to end. A mount that went on its own (a device that vanished) is only waited for.
    bool Unmount(std::string& why);

  private:
    std::string name_;
    std::filesystem::path mountPoint_;
    pid_t daemon_ = -1;
};

}  // namespace tessaly::test
