#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/fuse_mount.h"
#include "support/programs.h"
#include "support/temp_dir.h"

namespace tessaly::test {

// A FAT32 file system in a sparse image file, mounted with fusefat (in the foreground: see
// FuseMount) for as long as the object lives. Sparse images cost no disk, so a large volume is as
// cheap as a small one.
class Fat32Volume {
  public:
    // A mounted volume of the given size, or nothing with the reason in `why` (no root, no
    // /dev/fuse, a tool missing, or the mount failed).
    static std::unique_ptr<Fat32Volume> Make(std::uint64_t size, std::string& why);
    ~Fat32Volume();
    Fat32Volume(const Fat32Volume&) = delete;
    Fat32Volume& operator=(const Fat32Volume&) = delete;

    const std::filesystem::path& root() const { return root_; }
    const std::filesystem::path& image() const { return image_; }

    // Unmounts now and waits for fusefat to end, so the image file is complete for other readers.
    bool Unmount(std::string& why);

  private:
    Fat32Volume() = default;
    bool Mount(std::uint64_t size, std::string& why);

    TempDir dir_;
    std::filesystem::path image_;
    std::filesystem::path root_;
    FuseMount fuse_;
};

// CI=true: a test whose fixture is missing here (a FAT32 volume, strace) fails instead of skipping.
bool FixturesRequired();

// A folder's entries as the FAT image file itself holds them, read with mdir (the volume must be
// unmounted). Folders are listed without their trailing "/".
std::vector<std::string> ImageFolderOrder(const std::filesystem::path& image,
                                          const std::string& folder);

}  // namespace tessaly::test

// Declares `var`, a mounted Fat32Volume of the given size, or skips the test with the reason
// (fails it instead when CI=true).
#define TESSALY_MOUNT_FAT32(var, size)                                          \
    std::string var##Why;                                                       \
    auto var = ::tessaly::test::Fat32Volume::Make((size), var##Why);            \
    if (!var) {                                                                 \
        if (::tessaly::test::FixturesRequired()) {                              \
            FAIL() << "a FAT32 volume is required under CI=true: " << var##Why; \
        }                                                                       \
        GTEST_SKIP() << var##Why;                                               \
    }
