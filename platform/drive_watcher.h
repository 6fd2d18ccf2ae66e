#pragma once

#include <functional>
#include <memory>

namespace tessaly::platform {

// Watches the system for volumes that come and go. While it lives, `changed` runs on a thread of
// its own each time a volume is mounted or unmounted (Linux: the mount table changed; Windows: a
// volume arrived or was removed). It may run for changes that leave the drive list as it was.
class DriveWatcher {
  public:
    virtual ~DriveWatcher() = default;
};

// A watcher of this system's volumes, or nothing when the system offers no way to watch them (the
// drive list is then rebuilt only on request).
std::unique_ptr<DriveWatcher> WatchDrives(std::function<void()> changed);

}  // namespace tessaly::platform
