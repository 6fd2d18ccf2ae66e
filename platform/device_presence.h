#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// Whether the device at a drive root is still the one that was there: a device that is pulled out
// takes its volume with it, so its root then reaches nothing, fails, or is the bare folder it was
// mounted on, which lies on another volume.
namespace tessaly::platform {

struct DeviceMark {
    std::filesystem::path root;
    std::optional<std::uint64_t> volume;  // nothing when the root could not be read when marked
    bool unanswered = false;              // the root failed as the root of a device that went
};

// The volume the root is on now.
DeviceMark MarkDevice(const std::filesystem::path& root);

// True when the marked device has gone from its root. A mark taken while the root failed as a
// device fails once it is pulled out (see DeviceFailure), or failed and then answered at once,
// is of a device gone already; one taken while the root could not be read for another reason
// confirms nothing: never gone.
bool DeviceGone(const DeviceMark& mark);

// True for the errors of a device that no longer answers: an I/O error, no such device or
// address, a file system whose connection is gone. Not for a name that is not there.
bool DeviceFailure(std::error_code code);

}  // namespace tessaly::platform
