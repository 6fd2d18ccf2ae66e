/*
 * Makes a FAT32 file system in an image file and mounts it, and lists a folder straight from such
 * an image. Make checks for root, /dev/fuse and the tools before it creates anything, then Mount
 * formats the image and hands it to fuse_, which owns the running fusefat. ImageFolderOrder reads
 * the image without the mount, so Unmount has to come first.
 */
#include "support/fat32_volume.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace tessaly::test {

namespace fs = std::filesystem;
// The match is exact: CI=1 or CI=TRUE does not count.
bool FixturesRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::unique_ptr<Fat32Volume> Fat32Volume::Make(std::uint64_t size, std::string& why) {
    if (::geteuid() != 0) {
        why = "mounting a FAT32 volume with fusefat needs root";
        return nullptr;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why = "/dev/fuse is missing or not usable";
        return nullptr;
    }
    for (const char* tool : {"mkfs.vfat", "fusefat"}) {
        if (FindProgram(tool).empty()) {
            why = std::string(tool) + " is not installed (packages dosfstools, fusefat)";
            return nullptr;
        }
    }
    // The constructor is private, so std::make_unique cannot reach it. If Mount fails, the
    // destructor still runs, and its Unmount has nothing to do when no program is running.
    std::unique_ptr<Fat32Volume> volume(new Fat32Volume());
    if (!volume->Mount(size, why)) {
        return nullptr;
    }
    return volume;
}

bool Fat32Volume::Mount(std::uint64_t size, std::string& why) {
    image_ = dir_ / "fat32.img";
    root_ = dir_ / "volume";
    fs::create_directory(root_);
    // mkfs.vfat formats a file that exists already and takes the volume's size from it, so this
    // comes first.
    MakeSparseFile(image_, size);

    std::string output;
    std::vector<std::string> mkfs = {FindProgram("mkfs.vfat"), "-F", "32"};
    // From 4 GiB (4 << 30 bytes) on: 64 sectors of 512 bytes make one 32 KiB cluster.
    if (size >= (std::uint64_t{4} << 30)) {
        // 32 KiB clusters, as devices of this size are formatted; fusefat is also much faster
        // with them than with the small clusters mkfs picks by default.
        mkfs.insert(mkfs.end(), {"-s", "64"});
    }
    mkfs.push_back(image_.string());
    if (RunProgram(mkfs, &output) != 0) {
        why = "mkfs.vfat failed: " + output;
        return false;
    }

    return fuse_.Mount("fusefat",
                       {FindProgram("fusefat"), "-f", "-o", "rw+", image_.string(), root_.string()},
                       root_, dir_ / "fusefat.log", why);
}

bool Fat32Volume::Unmount(std::string& why) {
    return fuse_.Unmount(why);
}

// Unmounts while the folder that holds the image and the mount point still exists. A destructor
// has nobody to tell, so the reason is dropped.
Fat32Volume::~Fat32Volume() {
    std::string why;
    Unmount(why);
}

std::vector<std::string> ImageFolderOrder(const std::filesystem::path& image,
                                          const std::string& folder) {
    std::string output;
    int status =
        RunProgram({FindProgram("mdir"), "-b", "-i", image.string(), "::/" + folder}, &output);
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> names;
    std::istringstream lines(output);
    // With -b, mdir prints one full path a line. For the folder "a", "::/a/x.bin" gives "x.bin"
    // and "::/a/sub/" gives "sub"; lines without the prefix are skipped. The order is kept as
    // printed.
    std::string prefix = "::/" + folder + "/";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            std::string name = line.substr(prefix.size());
            if (name.ends_with('/')) {
                name.pop_back();  // mdir marks folders
            }
            names.push_back(name);
        }
    }
    return names;
}

}  // namespace tessaly::test
