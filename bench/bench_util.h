#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

// What the benchmarks share: child processes with their time and peak memory, the source data,
// medians, and the lines that print a figure beside its goal.
namespace tessaly::bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    std::uint64_t size = 1ULL << 30;  // the big image
    int rounds = 3;
    fs::path dir;
    std::uint64_t throttledSize = 256ULL << 20;
    std::uint64_t throttleBytesPerSecond = 30ULL << 20;
};

// A finished child process.
struct Child {
    int exitCode = -1;   // -1: did not start or did not exit normally
    double seconds = 0;  // wall time from spawn to exit
    double peakMB = 0;   // its largest resident set (ru_maxrss), in 10^6 bytes
    std::string output;  // what it wrote on stdout
};

// Runs a program found on PATH (or by path) and waits for it; its stdout is kept in output, its
// stderr goes to ours.
Child RunChild(const std::vector<std::string>& args);
// Runs it and ends the benchmark with a message when it fails.
Child RunOrDie(const std::vector<std::string>& args, const char* what);

// "key value" lines of a child's output.
std::map<std::string, double> Figures(const std::string& output);

// A file of real (non-sparse) bytes, so every side reads the same data from the page cache.
void MakeSource(const fs::path& path, std::uint64_t size);
// Drops the page-cache pages of a file (its data must be flushed already).
void DropCache(const fs::path& path);
// Reads a file to its end; its size.
std::uint64_t ReadThrough(const fs::path& path);

// The store's files of an image, own file first, as the chain names them.
std::vector<fs::path> StoredFiles(const fs::path& store, const std::string& image,
                                  std::uint64_t size);
// Removes everything inside a folder, keeping the folder.
void Empty(const fs::path& folder);
// Flushes the machine's writes and waits 10 s more, so that a timed copy does not meet the disk
// still busy with the last one (on a virtual disk the host's own write-back is not seen).
void Settle();

double Seconds(Clock::duration d);
double Median(std::vector<double> v);
std::string SizeText(std::uint64_t bytes);
// "5GiB", "512MiB", "300M", "1073741824".
std::uint64_t ParseSize(const std::string& text);

// One figure beside its goal: "name: 0.98 (goal <= 1.05) PASS".
void Verdict(const std::string& name, double value, const char* unit, double goal);
// Runs a and b in turn for the given rounds, each first in every other round, keeping their
// times; prints each round.
void Alternate(int rounds, const char* aName, const std::function<double()>& a, const char* bName,
               const std::function<double()>& b, std::vector<double>& aTimes,
               std::vector<double>& bTimes);
// The spread of a ratio over paired rounds: "name: 5 pairs, 0.91-1.08".
void Spread(const std::string& name, const std::vector<double>& a, const std::vector<double>& b);
// A figure without a goal of its own.
void Figure(const std::string& name, double value, const char* unit);
[[noreturn]] void Die(const std::string& message);

// The sections of the run.
void StoreBenchmarks(const Options& options, const fs::path& source);
void ProgramBenchmarks(const Options& options, const fs::path& source);
void ThrottledBenchmarks(const Options& options, const fs::path& source);
void FatBenchmarks(const Options& options, const fs::path& source);
void HashBenchmarks(const Options& options, const fs::path& source);

}  // namespace tessaly::bench
