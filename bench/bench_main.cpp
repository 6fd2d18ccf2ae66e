// Benchmarks of Tessaly against the system's own tools and against each other, on the same data,
// in the same run, alternating, so that the printed ratios hold whatever the machine's absolute
// speed. Every figure is printed beside its goal.
//
//   tessaly-bench [--size SIZE] [--rounds N] [--dir FOLDER] [--throttled-size SIZE]
//                 [--skip store,programs,throttled,hash]
//
// SIZE is bytes or a number with K, M or G (KiB, MiB, GiB): --size 5G for the full run.
#include <cstdio>
#include <string>

#include "bench/bench_util.h"

using namespace tessaly::bench;

int main(int argc, char** argv) {
    Options options;
    options.dir = fs::temp_directory_path() / "tessaly-bench";
    std::string skip;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) {
            Die("missing value after " + arg);
        }
        const std::string value = argv[++i];
        if (arg == "--size") {
            options.size = ParseSize(value);
        } else if (arg == "--rounds") {
            options.rounds = std::stoi(value);
        } else if (arg == "--dir") {
            options.dir = value;
        } else if (arg == "--throttled-size") {
            options.throttledSize = ParseSize(value);
        } else if (arg == "--skip") {
            skip = value;
        } else {
            Die("unknown option " + arg);
        }
    }
    if (options.size < (4ULL << 20) || options.rounds < 1) {
        Die("--size must be at least 4M and --rounds at least 1");
    }
    options.dir = fs::absolute(options.dir);
    fs::create_directories(options.dir);
    const fs::path source = options.dir / "source.iso";
    std::printf("image size: %s (%llu bytes), %d rounds, in %s\n", SizeText(options.size).c_str(),
                static_cast<unsigned long long>(options.size), options.rounds, options.dir.c_str());
    std::fflush(stdout);
    MakeSource(source, options.size);
    RunOrDie({"sync"}, "sync");

    if (skip.find("store") == std::string::npos) {
        StoreBenchmarks(options, source);
    }
    if (skip.find("programs") == std::string::npos) {
        ProgramBenchmarks(options, source);
    }
    if (skip.find("throttled") == std::string::npos) {
        ThrottledBenchmarks(options, source);
    }
    if (skip.find("hash") == std::string::npos) {
        HashBenchmarks(options, source);
    }
    fs::remove_all(options.dir);
    return 0;
}
