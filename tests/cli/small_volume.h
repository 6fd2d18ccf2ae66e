#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "support/temp_dir.h"

namespace tessaly::test {

// A RAM volume (tmpfs) of a fixed size that reports its free space exactly, for the tests of
// the free-space refusals. Mounting needs root.
class SmallVolume {
  public:
    // The mounted volume, or nothing with the reason in `why`.
    static std::unique_ptr<SmallVolume> Make(std::uint64_t size, std::string& why);
    ~SmallVolume();
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }

  private:
    SmallVolume() = default;

    TempDir dir_;
    bool mounted_ = false;
};

}  // namespace tessaly::test
