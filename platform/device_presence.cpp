#include "platform/device_presence.h"

#include <system_error>

#include "platform/file.h"

namespace tessaly::platform {

DeviceMark MarkDevice(const std::filesystem::path& root) {
    const auto identity = IdentityOf(root);
    if (identity) {
        return {root, identity->device};
    }
    // The root failed. Failing now as a pulled-out device fails, or answering now (the mount went
    // with the device in between, leaving the bare folder it was mounted on), it is not the
    // device's root any more; failing otherwise (no such folder, no permission), it confirms
    // nothing.
    std::error_code ec;
    (void)std::filesystem::status(root, ec);
    return {root, std::nullopt, !ec || DeviceFailure(ec)};
}

bool DeviceGone(const DeviceMark& mark) {
    if (mark.unanswered) {
        return true;
    }
    if (!mark.volume) {
        return false;
    }
    const auto identity = IdentityOf(mark.root);
    return !identity || identity->device != *mark.volume;
}

bool DeviceFailure(std::error_code code) {
    const std::error_condition condition = code.default_error_condition();
    return code && (condition == std::errc::io_error || condition == std::errc::no_such_device ||
                    condition == std::errc::no_such_device_or_address ||
                    condition == std::errc::not_connected);
}

}  // namespace tessaly::platform
