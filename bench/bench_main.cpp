// Benchmarks of the store's copying against the system's own tools on the same data, in the same
// run, alternating, so the printed ratios hold whatever the machine's absolute speed.
//
//   tessaly-bench [--size BYTES] [--rounds N] [--dir FOLDER]
#include <sys/wait.h>
#include <spawn.h>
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

#include "naming.h"
#include "split_writer.h"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    std::uint64_t size = 5ULL * 1024 * 1024 * 1024;
    int rounds = 2;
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
    void FileBegun(int) override {}
    void Progress(int, int) override { ++reports; }
    void Done() override {}
    long reports = 0;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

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
    request.grandTotal = fs::file_size(source);
    request.stop = &stop;
    NullObserver observer;
    auto start = Clock::now();
    auto result = tessaly::store::WriteImage(request, observer);
    double s = Seconds(Clock::now() - start);
    if (result.outcome != tessaly::store::WriteOutcome::Complete) {
        std::fprintf(stderr, "writer failed: %s\n", result.error ? result.error->Message().c_str() : "");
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
    fs::remove_all(options.dir);
    return 0;
}
