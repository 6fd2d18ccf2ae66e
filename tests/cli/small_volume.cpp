/*
 * Mounts a tmpfs of a given size on a temporary folder and detaches it on destruction.
 */
#include "small_volume.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tessaly::test {

std::unique_ptr<SmallVolume> SmallVolume::Make(std::uint64_t size, std::string& why) {
    std::unique_ptr<SmallVolume> volume(new SmallVolume());
    std::string options = "size=" + std::to_string(size) + ",mode=0755";
    if (::mount("tmpfs", volume->root().c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why = std::string("cannot mount a small tmpfs volume: ") + std::strerror(errno);
        return nullptr;
    }
    // Set only once the mount has succeeded, so after a failure the destructor does not unmount.
    volume->mounted_ = true;
    return volume;
}

SmallVolume::~SmallVolume() {
    // Runs before the folder member is destroyed.
    if (mounted_) {
        ::umount2(root().c_str(), MNT_DETACH);
    }
}

}  // namespace tessaly::test
