/*
 * Detects a removed device by comparing the volume now at its root with the one recorded earlier.
 */
#include "platform/device_presence.h"

#include "platform/file.h"

namespace tessaly::platform {

DeviceMark MarkDevice(const std::filesystem::path& root) {
    const auto identity = IdentityOf(root);
    return {root, identity ? std::optional<std::uint64_t>(identity->device) : std::nullopt};
}

bool DeviceGone(const DeviceMark& mark) {
    if (!mark.volume) {
        return false;
    }
    const auto identity = IdentityOf(mark.root);
    // An unreadable root counts as gone, just like one on another volume.
    return !identity || identity->device != *mark.volume;
}

}  // namespace tessaly::platform
