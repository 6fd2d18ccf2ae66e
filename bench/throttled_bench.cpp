// A slow device: an ext4 volume on a loop device whose writes the block layer throttles (cgroup
// v1 blkio, root group, which also covers the kernel's write-back). Compares `tessaly-cli put`
// with cp + sync there and with itself computing the SHA-256, and follows the writer's progress
// reports against what the device has taken (its written sectors in /sys/block).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

#include "bench/bench_util.h"
#include "store/split_writer.h"

namespace tessaly::bench {
namespace {

// Takes lines of the form "major:minor bytes_per_second"; a rate of 0 lifts the limit for that
// device again.
const fs::path kThrottle = "/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device";

// losetup ends the name it prints with a newline. Left in place, it would become part of every
// command argument and /sys path built from the name: "/dev/loop3\n" must become "/dev/loop3".
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The stream buffers the text, so the kernel's refusal of a value shows only once it is flushed;
// the state is therefore read after the flush. A file that cannot be opened gives false as well.
bool WriteSys(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text << '\n';
    out.flush();
    return static_cast<bool>(out);
}

// The loop device with its volume mounted and throttled; undone in reverse when it goes.
class ThrottledVolume {
  public:
    // Nothing and the reason when the machine does not allow it.
    static std::optional<ThrottledVolume> Make(const fs::path& dir, std::uint64_t volumeSize,
                                               std::uint64_t bytesPerSecond, std::string& why) {
        if (::geteuid() != 0) {
            why = "needs root (losetup, mount, blkio throttle)";
            return std::nullopt;
        }
        if (!fs::exists(kThrottle)) {
            why = "no cgroup v1 blkio throttle (" + kThrottle.string() + ")";
            return std::nullopt;
        }
        // Each early return below destroys v, and its destructor undoes just the steps recorded in
        // the fields so far. A field that marks a step as done must therefore be set after that
        // step has succeeded, and before the next one can fail.
        ThrottledVolume v;
        v.image_ = dir / "throttled.img";
        v.mount_ = dir / "throttled";
        std::ofstream(v.image_).close();
        // Growing the empty file leaves it sparse, so it takes up disk space only as the volume is
        // written.
        fs::resize_file(v.image_, volumeSize);
        const Child attached = RunChild({"losetup", "-f", "--show", v.image_.string()});
        if (attached.exitCode != 0) {
            why = "losetup could not attach a loop device";
            return std::nullopt;
        }
        // Set only after the exit code was checked, because the destructor takes a non-empty name
        // to mean an attached device.
        v.device_ = Trimmed(attached.output);
        const std::string name = fs::path(v.device_).filename().string();
        v.stat_ = "/sys/block/" + name + "/stat";
        std::ifstream numbers("/sys/block/" + name + "/dev");
        // The dev file holds the "major:minor" pair, the key under which the throttle file knows
        // the device.
        std::getline(numbers, v.majorMinor_);
        if (RunChild({"mkfs.ext4", "-q", "-F", v.device_}).exitCode != 0) {
            why = "mkfs.ext4 failed on " + v.device_;
            return std::nullopt;
        }
        fs::create_directories(v.mount_);
        if (RunChild({"mount", v.device_, v.mount_.string()}).exitCode != 0) {
            why = "mount of " + v.device_ + " failed";
            return std::nullopt;
        }
        v.mounted_ = true;
        // The limit comes last, so that making and mounting the file system run at full speed.
        if (!WriteSys(kThrottle, v.majorMinor_ + " " + std::to_string(bytesPerSecond))) {
            why = "the blkio throttle refused " + v.majorMinor_;
            return std::nullopt;
        }
        v.throttled_ = true;
        return std::optional<ThrottledVolume>(std::move(v));
    }

    ThrottledVolume(ThrottledVolume&& other) noexcept { *this = std::move(other); }
    // Each field is emptied in the source, whose destructor then finds nothing to undo. A
    // defaulted move would copy the two flags, and the local in Make would lift the throttle and
    // try to unmount on its way out.
    ThrottledVolume& operator=(ThrottledVolume&& other) noexcept {
        image_ = std::exchange(other.image_, {});
        mount_ = std::exchange(other.mount_, {});
        device_ = std::exchange(other.device_, {});
        majorMinor_ = std::exchange(other.majorMinor_, {});
        stat_ = std::exchange(other.stat_, {});
        mounted_ = std::exchange(other.mounted_, false);
        throttled_ = std::exchange(other.throttled_, false);
        return *this;
    }
    // The throttle goes first so that the write-back umount waits for is not slowed. The loop
    // device can be detached only once it is no longer mounted, and its backing file goes last.
    ~ThrottledVolume() {
        if (throttled_) {
            WriteSys(kThrottle, majorMinor_ + " 0");
        }
        if (mounted_) {
            RunChild({"umount", mount_.string()});
        }
        if (!device_.empty()) {
            RunChild({"losetup", "-d", device_});
        }
        if (!image_.empty()) {
            // The overload with an error code does not throw on a failed removal; an exception
            // leaving a destructor would end the program.
            std::error_code ignored;
            fs::remove(image_, ignored);
            fs::remove(mount_, ignored);
        }
    }

    const fs::path& Mount() const { return mount_; }
    // Bytes the device has completed writing since it was attached.
    std::uint64_t WrittenBytes() const {
        // Opened anew on each call, so that the counters are current.
        std::ifstream in(stat_);
        std::uint64_t field[7] = {};
        for (auto& f : field) {
            in >> f;
        }
        // The seventh field counts written sectors, in units of 512 bytes whatever the device's
        // own block size: 2048 sectors are 1 MiB. If the file cannot be read the result is 0.
        return field[6] * 512;
    }
    void Settle() const { RunChild({"sync", "-f", mount_.string()}); }

  private:
    ThrottledVolume() = default;
    fs::path image_;
    fs::path mount_;
    std::string device_;
    std::string majorMinor_;
    fs::path stat_;
    bool mounted_ = false;
    bool throttled_ = false;
};

// Every report's time and bytes against what the device had written then.
class FollowingObserver : public store::WriteObserver {
  public:
    // The byte count and the clock both start here, so construct it right before the write, on a
    // settled volume. The volume is held by reference and must outlive the observer.
    explicit FollowingObserver(const ThrottledVolume& volume)
        : volume_(volume), base_(volume.WrittenBytes()), last_(Clock::now()) {}

    void Progress(std::uint64_t imageBytes) override {
        // A report that does not advance is dropped before it touches the clock, so a writer
        // repeating the same figure still counts as silent.
        if (imageBytes <= reported_) {
            return;
        }
        const auto now = Clock::now();
        longestGap = std::max(longestGap, Seconds(now - last_));
        last_ = now;
        reported_ = imageBytes;
        ++reports;
        const std::uint64_t taken = volume_.WrittenBytes() - base_;
        // The device may be ahead, since file system metadata counts as written too; the unsigned
        // difference would then wrap. With 100 MiB reported and 80 MiB taken, the lead is 20 MiB.
        if (imageBytes > taken) {
            largestLead = std::max(largestLead, imageBytes - taken);
        }
    }

    double longestGap = 0;          // seconds, from the start to the first report and between
    std::uint64_t largestLead = 0;  // reported bytes beyond the device's written bytes
    long reports = 0;

  private:
    const ThrottledVolume& volume_;
    std::uint64_t base_;
    std::uint64_t reported_ = 0;
    Clock::time_point last_;
};

// Ends the section (not the program) so that the volume is undone on the way out.
struct SectionFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Child Must(const std::vector<std::string>& args, const char* what) {
    Child child = RunChild(args);
    if (child.exitCode != 0) {
        throw SectionFailed(std::string(what) + " failed (exit " + std::to_string(child.exitCode) +
                            ")");
    }
    return child;
}

void MeasureThrottled(const Options& options, const ThrottledVolume& volume,
                      const fs::path& source) {
    const fs::path store = volume.Mount() / "_iso";
    const fs::path copy = volume.Mount() / "copy.iso";
    std::vector<double> put, hashed, cp;
    // Emptying and syncing first keeps the timed run from paying for earlier writes still queued
    // at the slow device.
    const auto timedPut = [&](bool sha256) {
        Empty(store);
        volume.Settle();
        std::vector<std::string> args = {TESSALY_CLI_PATH, "put", volume.Mount().string(),
                                         source.string()};
        if (sha256) {
            args.emplace_back("--sha256");
        }
        (sha256 ? hashed : put).push_back(Must(args, sha256 ? "put --sha256" : "put").seconds);
    };
    for (int round = 0; round < options.rounds; ++round) {
        // put --sha256 goes first in every other round, so that neither gains from going second.
        timedPut(round % 2 == 0);
        // The opposite of the call above, so each round adds one time to both lists: round 0 runs
        // hashed then plain, round 1 plain then hashed.
        timedPut(round % 2 != 0);
        Empty(store);
        volume.Settle();
        // The sync is inside the timed command, so that cp is charged for getting its data onto
        // the device and not just into the page cache.
        cp.push_back(Must({"sh", "-c",
                           "cp '" + source.string() + "' '" + copy.string() + "' && sync '" +
                               copy.string() + "'"},
                          "cp + sync")
                         .seconds);
        fs::remove(copy);
        std::printf("round %d: put %.2f s, put --sha256 %.2f s, cp + sync %.2f s\n", round + 1,
                    put.back(), hashed.back(), cp.back());
        std::fflush(stdout);
    }
    Spread("throttled: put / (cp + sync)", put, cp);
    Verdict("throttled: put / (cp + sync)", Median(put) / Median(cp), "", 1.02);
    // On a device slower than one core's SHA-256 the digest must cost no time at all.
    Spread("throttled: put --sha256 / put", hashed, put);
    Verdict("throttled: put --sha256 / put", Median(hashed) / Median(put), "", 1.03);

    Empty(store);
    volume.Settle();
    std::atomic<bool> stop{false};
    store::WriteRequest request;
    request.source = source;
    request.storeFolder = store;
    request.stop = &stop;
    // Made after the settle: leftover write-back would otherwise count as taken bytes and hide
    // part of the lead.
    FollowingObserver observer(volume);
    const auto start = Clock::now();
    const auto result = store::WriteImage(request, observer);
    const double seconds = Seconds(Clock::now() - start);
    if (result.Outcome() != store::WriteOutcome::Complete) {
        throw SectionFailed("writer failed: " +
                            (result.error ? result.error->Message() : std::string()));
    }
    Figure("throttled: writer in process (" + std::to_string(observer.reports) + " reports)",
           seconds, " s");
    Verdict("throttled: longest gap between progress reports", observer.longestGap, " s", 1.0);
    Verdict("throttled: largest lead of reported bytes over the device",
            static_cast<double>(observer.largestLead) / (1 << 20), " MiB", 40);
}

// A chain of three stored files, cut by a kill once the first two are on the device and
// continued: the continued transfer writes the third file only, and takes about a third of the
// time of a whole one.
void MeasureContinued(const ThrottledVolume& volume, const fs::path& source) {
    const fs::path store = volume.Mount() / "_iso";
    const std::uint64_t size = fs::file_size(source);
    // A third of the image, rounded up to whole blocks. An image of 31 blocks gives parts of 11,
    // 11 and 9; rounding down would give 10, 10, 10 and a fourth file of 1.
    const std::uint64_t part =
        (size / 3 + store::BlockSize - 1) / store::BlockSize * store::BlockSize;
    const auto request = [&] {
        store::WriteRequest r;
        r.source = source;
        r.storeFolder = store;
        r.partSize = part;
        return r;
    };
    // Syncs on both sides of the write, so that the byte count holds this transfer's writes and no
    // earlier ones. The second sync is outside the measured seconds.
    const auto timedWrite = [&](std::uint64_t& written) {
        volume.Settle();
        const std::uint64_t before = volume.WrittenBytes();
        store::WriteObserver quiet;
        const auto start = Clock::now();
        const auto result = store::WriteImage(request(), quiet);
        const double seconds = Seconds(Clock::now() - start);
        volume.Settle();
        written = volume.WrittenBytes() - before;
        if (result.Outcome() != store::WriteOutcome::Complete) {
            throw SectionFailed("writer failed: " +
                                (result.error ? result.error->Message() : std::string()));
        }
        return seconds;
    };
    Empty(store);
    std::uint64_t wholeBytes = 0;
    const double whole = timedWrite(wholeBytes);

    Empty(store);
    volume.Settle();
    // SIGKILL cannot be caught, so no cleanup runs and the store is left as a real kill leaves it.
    struct KillAtThirdFile : store::WriteObserver {
        void FileBegun(int counter) override {
            if (counter == 3) {
                ::raise(SIGKILL);
            }
        }
    };
    // The writer runs in a forked process so that the kill does not take the benchmark with it.
    const pid_t child = ::fork();
    if (child == 0) {
        // If the write returns, the child leaves by _exit: a normal exit path could flush copied
        // output buffers or undo the volume the parent is still using.
        KillAtThirdFile observer;
        (void)store::WriteImage(request(), observer);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended by itself was never cut, so there would be nothing to continue and the
    // figures below would mean nothing.
    if (!WIFSIGNALED(status)) {
        throw SectionFailed("the transfer to cut was not killed");
    }
    std::uint64_t continuedBytes = 0;
    // The store is deliberately not emptied before this run, which continues from what the killed
    // child left there.
    const double continued = timedWrite(continuedBytes);
    Empty(store);
    std::printf("continued after 2 of 3 files: %.2f s and %s written, whole %.2f s and %s\n",
                continued, SizeText(continuedBytes).c_str(), whole, SizeText(wholeBytes).c_str());
    // The share of the third file, the limit for both verdicts with a little slack added. For
    // parts of 11, 11 and 9 blocks it is 9 / 31, about 0.29.
    const double third = static_cast<double>(size - 2 * part) / static_cast<double>(size);
    Verdict("throttled: bytes a continued transfer writes / the image's",
            static_cast<double>(continuedBytes) / static_cast<double>(size), "", third + 0.01);
    Verdict("throttled: continued transfer / whole transfer", continued / whole, "", third + 0.05);
}

}  // namespace

void ThrottledBenchmarks(const Options& options, const fs::path& bigSource) {
    const double mibPerSecond = static_cast<double>(options.throttleBytesPerSecond) / (1 << 20);
    std::printf("\n== throttled device: ext4 on a loop device limited to %.0f MiB/s, %s image\n",
                mibPerSecond, SizeText(options.throttledSize).c_str());
    std::string why;
    // Room for three images and 256 MiB more: a 1 GiB image gets a volume of 3.25 GiB.
    auto volume = ThrottledVolume::Make(options.dir, options.throttledSize * 3 + (256ULL << 20),
                                        options.throttleBytesPerSecond, why);
    if (!volume) {
        std::printf("skipped: %s\n", why.c_str());
        return;
    }
    fs::path source = bigSource;
    if (options.throttledSize != options.size) {
        source = options.dir / "throttled-source.iso";
        MakeSource(source, options.throttledSize);
    }
    // A failure in the first measurement skips the second. Caught here, it still lets the source
    // be removed below and the volume be undone on return.
    try {
        MeasureThrottled(options, *volume, source);
        MeasureContinued(*volume, source);
    } catch (const std::exception& failed) {
        std::printf("throttled section failed: %s\n", failed.what());
    }
    // Only a source made here is removed; bigSource belongs to the caller.
    if (source != bigSource) {
        fs::remove(source);
    }
}

}  // namespace tessaly::bench
