// The device's own file system: FAT32 in an image file, mounted with fusefat (a FUSE driver, as on
// a machine without the kernel's vfat, and the slowest path a device's files can take). Compares
// `tessaly-cli put` with cp + sync of the same file there. fusefat holds files below 2 GiB, so the
// image is at most 1 GiB.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>

#include "bench/bench_util.h"

namespace tessaly::bench {
namespace {

constexpr std::uint64_t kLargest = 1ULL << 30;

// A mounted file system has a device number other than its parent folder's. A plain folder, or one
// that cannot be read by stat, counts as not mounted.
bool IsMountPoint(const fs::path& folder) {
    struct stat inside {
    }, above{};
    return ::stat(folder.c_str(), &inside) == 0 &&
           ::stat(folder.parent_path().c_str(), &above) == 0 && inside.st_dev != above.st_dev;
}

// The volume, mounted; unmounted and removed when it goes.
class FatVolume {
  public:
    // On failure it returns nothing and puts the reason in why, so the caller can skip the section
    // instead of ending the run. From the moment image_ is set, the destructor of v removes
    // whatever an early return leaves behind.
    static std::optional<FatVolume> Make(const fs::path& dir, std::uint64_t size,
                                         std::string& why) {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "no usable /dev/fuse";
            return std::nullopt;
        }
        FatVolume v;
        v.image_ = dir / "fat32.img";
        v.mount_ = dir / "fat32";
        // resize_file needs an existing file, so an empty one is created first. Growing it leaves
        // a hole, and the image takes disk space only as it is written.
        std::ofstream(v.image_).close();
        fs::resize_file(v.image_, size);
        if (RunChild({"mkfs.vfat", "-F", "32", "-n", "DEVICE", v.image_.string()}).exitCode != 0) {
            why = "mkfs.vfat failed (is dosfstools installed?)";
            return std::nullopt;
        }
        fs::create_directories(v.mount_);
        // Without -f, fusefat returns once it serves the mount from a process of its own; its
        // notes on the volume's layout are not the bench's.
        if (RunChild({"sh", "-c",
                      "exec fusefat -o rw+ '" + v.image_.string() + "' '" + v.mount_.string() +
                          "' >/dev/null 2>&1"})
                .exitCode != 0) {
            why = "fusefat could not mount the volume (is fusefat installed?)";
            return std::nullopt;
        }
        // Set before the mount is confirmed, so that the destructor still tries to unmount if it
        // turns up just after the wait below gives up.
        v.mounted_ = true;
        // Waits at most 200 * 50 ms = 10 s for the mount to appear. Writing earlier would land in
        // the plain folder underneath and time the wrong file system.
        for (int i = 0; i < 200 && !IsMountPoint(v.mount_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!IsMountPoint(v.mount_)) {
            why = "fusefat did not mount the volume";
            return std::nullopt;
        }
        return std::optional<FatVolume>(std::move(v));
    }

    FatVolume(FatVolume&& other) noexcept { *this = std::move(other); }
    FatVolume& operator=(FatVolume&& other) noexcept {
        // The source is left with an empty path and mounted_ false, which its destructor takes as
        // nothing to do. Without that, the local object in Make would unmount and delete the
        // volume it has just handed over.
        image_ = std::exchange(other.image_, {});
        mount_ = std::exchange(other.mount_, {});
        mounted_ = std::exchange(other.mounted_, false);
        return *this;
    }
    ~FatVolume() {
        if (mounted_) {
            // An unmount can be refused while the volume is busy, so it is tried up to 50 times
            // with 100 ms between tries, about 5 s of waiting. It has to come before the image and
            // the folder are removed.
            for (int i = 0; i < 50 && IsMountPoint(mount_); ++i) {
                RunChild({"fusermount", "-u", mount_.string()});
                if (IsMountPoint(mount_)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
            }
        }
        if (!image_.empty()) {
            // The error_code overloads keep a failed removal from throwing out of a destructor.
            // remove, unlike remove_all, refuses a folder that is not empty, so a volume still
            // mounted does not lose its contents here.
            std::error_code ignored;
            fs::remove(mount_, ignored);
            fs::remove(image_, ignored);
        }
    }

    const fs::path& Mount() const { return mount_; }

  private:
    FatVolume() = default;
    fs::path image_;
    fs::path mount_;
    bool mounted_ = false;
};

}  // namespace

void FatBenchmarks(const Options& options, const fs::path& bigSource) {
    const std::uint64_t size = std::min(options.size, kLargest);
    std::printf(
        "\n== FAT32 through fusefat: tessaly-cli put against cp + sync, %s image (%d "
        "rounds)\n",
        SizeText(size).c_str(), options.rounds);
    std::string why;
    // At the 1 GiB cap this makes a volume of 2.5 GiB. The two sides never hold their copies at
    // the same time, as each deletes its own after its run.
    auto volume = FatVolume::Make(options.dir, 2 * size + (512ULL << 20), why);
    if (!volume) {
        std::printf("skipped: %s\n", why.c_str());
        return;
    }
    fs::path source = bigSource;
    // When the cap applies, the big source is too long for this volume, so a 5 GiB run gets a 1
    // GiB source of its own, removed at the end.
    if (size != options.size) {
        source = options.dir / "fat-source.iso";
        MakeSource(source, size);
    }
    const fs::path device = volume->Mount();
    const fs::path copy = device / "copy.iso";
    std::vector<double> put, cp;
    Alternate(
        options.rounds, "put",
        [&] {
            // Emptying before and after the put lies outside the figure, since seconds covers only
            // the child. The second one frees the space for cp.
            Empty(device / "_iso");
            const double seconds =
                RunOrDie({TESSALY_CLI_PATH, "put", device.string(), source.string()}, "put")
                    .seconds;
            Empty(device / "_iso");
            return seconds;
        },
        "cp + sync",
        [&] {
            // The sync is part of the timed command, so cp is charged for getting its data out of
            // the page cache. With && a failed cp fails the whole command and ends the run.
            const double seconds = RunOrDie({"sh", "-c",
                                             "cp '" + source.string() + "' '" + copy.string() +
                                                 "' && sync '" + copy.string() + "'"},
                                            "cp + sync")
                                       .seconds;
            fs::remove(copy);
            return seconds;
        },
        put, cp);
    Spread("fusefat: put / (cp + sync)", put, cp);
    Verdict("fusefat: put / (cp + sync)", Median(put) / Median(cp), "", 1.02);
    if (source != bigSource) {
        fs::remove(source);
    }
}

}  // namespace tessaly::bench
