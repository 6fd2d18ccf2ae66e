#include "small_volume.h"

namespace tessaly::test {

// Test volumes of a fixed size are tmpfs mounts, which only Linux has; the tests that use them
// carry the label "linux".
std::unique_ptr<SmallVolume> SmallVolume::Make(std::uint64_t, std::string& why) {
    why = "small test volumes are tmpfs mounts, made on Linux only";
    return nullptr;
}

SmallVolume::~SmallVolume() = default;

}  // namespace tessaly::test
