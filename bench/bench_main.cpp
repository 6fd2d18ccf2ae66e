// Benchmarks of the store's copying against the system's own tools on the same data, in the same
// run, alternating, so the printed ratios hold whatever the machine's absolute speed.
//
//   tessaly-bench [--size BYTES] [--rounds N] [--dir FOLDER]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "store/join.h"
#include "store/library.h"
#include "store/naming.h"
#include "store/split_writer.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::uint64_t size = 5ULL * 1024 * 1024 * 1024;
    int rounds = 4;
    fs::path dir;
};

int Run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A source of real (non-sparse) bytes, so both sides read the same data from the page cache.
void MakeSource(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    std::uint64_t x = 88172645463325252ULL;
    for (std::uint64_t done = 0; done < size; done += chunk.size()) {
        for (std::size_t i = 0; i < chunk.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(&chunk[i], &x, 8);
        }
        out.write(chunk.data(),
                  static_cast<std::streamsize>(std::min<std::uint64_t>(chunk.size(), size - done)));
    }
}

class NullObserver : public tessaly::store::WriteObserver {
  public:
    void Progress(std::uint64_t) override { ++reports; }
    long reports = 0;
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double TimeWriter(const fs::path& source, const fs::path& store) {
    fs::remove_all(store);
    fs::create_directories(store);
    std::atomic<bool> stop{false};
    tessaly::store::WriteRequest request;
    request.source = source;
    request.storeFolder = store;
    request.stop = &stop;
    NullObserver observer;
    auto start = Clock::now();
    auto result = tessaly::store::WriteImage(request, observer);
    double s = Seconds(Clock::now() - start);
    if (result.outcome != tessaly::store::WriteOutcome::Complete) {
        std::fprintf(stderr, "writer failed: %s\n",
                     result.error ? result.error->Message().c_str() : "");
        std::exit(1);
    }
    return s;
}

double TimeSplit(const fs::path& source, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    auto start = Clock::now();
    if (Run({"split", "-b", std::to_string(tessaly::store::PartSize), source.string(),
             (out / "part.").string()}) != 0 ||
        Run({"sync"}) != 0) {
        std::fprintf(stderr, "split failed\n");
        std::exit(1);
    }
    return Seconds(Clock::now() - start);
}

double TimeJoin(const fs::path& store, const std::string& image, const fs::path& target) {
    fs::remove(target);
    std::atomic<bool> stop{false};
    tessaly::store::JoinRequest request;
    request.storeFolder = store;
    request.image = image;
    request.target = target;
    request.stop = &stop;
    tessaly::store::JoinObserver observer;
    auto start = Clock::now();
    auto result = tessaly::store::JoinImage(request, observer);
    double s = Seconds(Clock::now() - start);
    if (result.outcome != tessaly::store::JoinOutcome::Complete) {
        std::fprintf(stderr, "join failed: %s\n",
                     result.error ? result.error->Message().c_str() : "");
        std::exit(1);
    }
    return s;
}

double TimeCat(const std::vector<fs::path>& parts, const fs::path& target) {
    fs::remove(target);
    std::string command = "cat";
    for (const auto& part : parts) {
        command += " '" + part.string() + "'";
    }
    command += " > '" + target.string() + "' && sync";
    auto start = Clock::now();
    if (Run({"sh", "-c", command}) != 0) {
        std::fprintf(stderr, "cat failed\n");
        std::exit(1);
    }
    return Seconds(Clock::now() - start);
}

// Lists a store of n entries (images with one part each) and returns the best of a few runs.
double TimeListing(const fs::path& store, int n) {
    fs::remove_all(store);
    fs::create_directories(store);
    for (int i = 0; i < n; i += 2) {
        std::ofstream(store / ("image" + std::to_string(i) + ".iso"));
        std::ofstream(store / ("image" + std::to_string(i) + ".is1"));
    }
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
        auto listed = tessaly::store::ListStore(store);
        best = std::min(best, Seconds(Clock::now() - start));
        if (!listed || static_cast<int>(listed.value().size()) != n / 2) {
            std::fprintf(stderr, "listing failed\n");
            std::exit(1);
        }
    }
    fs::remove_all(store);
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    options.dir = fs::temp_directory_path() / "tessaly-bench";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--size") {
            options.size = std::stoull(argv[i + 1]);
        } else if (arg == "--rounds") {
            options.rounds = std::stoi(argv[i + 1]);
        } else if (arg == "--dir") {
            options.dir = argv[i + 1];
        }
    }
    fs::create_directories(options.dir);
    auto source = options.dir / "source.iso";
    std::printf("source: %llu bytes in %s\n", static_cast<unsigned long long>(options.size),
                options.dir.c_str());
    MakeSource(source, options.size);
    Run({"sync"});

    std::vector<double> writer, split;
    for (int round = 0; round < options.rounds; ++round) {
        writer.push_back(TimeWriter(source, options.dir / "store"));
        split.push_back(TimeSplit(source, options.dir / "split"));
        std::printf("round %d: writer %.2f s, split+sync %.2f s\n", round + 1, writer.back(),
                    split.back());
        std::fflush(stdout);
    }
    double ratio = Median(writer) / Median(split);
    std::printf("split writer / (split -b %llu + sync): %.2f (median of %d rounds)\n",
                static_cast<unsigned long long>(tessaly::store::PartSize), ratio, options.rounds);

    // The join reads the stored files the writer left in the store.
    TimeWriter(source, options.dir / "store");
    std::vector<fs::path> parts;
    for (int k = 0, i = 0; i < tessaly::store::PartCount(options.size);
         ++i, k = tessaly::store::NextPartIndex(k)) {
        parts.push_back(options.dir / "store" / tessaly::store::PartName("source.iso", k));
    }
    fs::remove(source);
    std::vector<double> join, cat;
    for (int round = 0; round < options.rounds; ++round) {
        join.push_back(TimeJoin(options.dir / "store", "source.iso", options.dir / "joined.iso"));
        cat.push_back(TimeCat(parts, options.dir / "cat.iso"));
        std::printf("round %d: join %.2f s, cat+sync %.2f s\n", round + 1, join.back(), cat.back());
        std::fflush(stdout);
    }
    std::printf("join / (cat + sync): %.2f (median of %d rounds)\n", Median(join) / Median(cat),
                options.rounds);

    double small = TimeListing(options.dir / "listing", 10000);
    double large = TimeListing(options.dir / "listing", 20000);
    std::printf(
        "listing: 10000 entries %.1f ms, 20000 entries %.1f ms, ratio %.2f (2.00 is "
        "linear)\n",
        small * 1000, large * 1000, large / small);
    fs::remove_all(options.dir);
    return 0;
}
