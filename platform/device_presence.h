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
};

// The volume the root is on now.
DeviceMark MarkDevice(const std::filesystem::path& root);

// True when the marked device has gone from its root. A mark taken while the root could not be
// read confirms nothing: never gone.
bool DeviceGone(const DeviceMark& mark);

}  // namespace tessaly::platform
