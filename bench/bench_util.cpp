/*
 * Runs child programs and measures them, prepares and clears the files they work on, and reduces
 * their times to printed ratios and verdicts. RunChild forks, collects stdout and takes the exit
 * code and peak memory from wait4; RunOrDie adds the rule that a failed child ends the whole run.
 * Alternate fills two vectors of times in step, which Spread compares pair by pair and Median
 * reduces for Verdict. What carries over from one timed run to the next is the state of the disk
 * and the page cache, so Empty, Settle and DropCache have to come before the measurement they
 * protect.
 */
#include "bench/bench_util.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "store/naming.h"

namespace tessaly::bench {

Child RunChild(const std::vector<std::string>& args) {
    Child child;
    // The pointers borrow the strings in args, which outlive the fork; the child execs from its
    // own copy of this memory.
    std::vector<char*> argv;
    for (const auto& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps both pipe ends out of the program that is run. The copy dup2 makes on
    // stdout does not inherit the flag, so that one survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return child;
    }
    // Forked, not spawned: a spawned child's peak resident memory (ru_maxrss) starts at this
    // process's own peak, as it runs in this process's memory until it execs, so a child of a
    // benchmark that listed 100,000 entries in process would report that listing's memory as its
    // own. A forked child starts from what this process holds now, trimmed first.
    ::malloc_trim(0);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    // The child leaves with _exit, because exit would flush the stdio buffers copied from this
    // process and print their text twice. A program that cannot be executed thus ends with exit
    // code 127.
    if (pid == 0) {
        if (::dup2(out[1], STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return child;
    }
    char buffer[4096];
    // Reading ends when the last write end closes, so this process must have closed its own copy
    // first or it would wait forever. The pipe is drained before wait4, as a child that fills it
    // would block and never exit.
    for (;;) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        child.output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    child.seconds = Seconds(Clock::now() - start);
    // Linux gives ru_maxrss in KiB: 20480 becomes 20480 * 1024 / 1e6 = 20.97 MB.
    child.peakMB = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
    // A child killed by a signal has no exit status and gets -1, which RunOrDie treats as a
    // failure like any other nonzero code.
    child.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return child;
}

Child RunOrDie(const std::vector<std::string>& args, const char* what) {
    Child child = RunChild(args);
    if (child.exitCode != 0) {
        std::fprintf(stderr, "%s failed (exit %d): %s\n", what, child.exitCode,
                     child.output.c_str());
        std::exit(1);
    }
    return child;
}

std::map<std::string, double> Figures(const std::string& output) {
    std::map<std::string, double> figures;
    std::istringstream lines(output);
    std::string key;
    double value = 0;
    // Parsing stops at the first pair that is not a word and a number, keeping what was read
    // before it. A key that comes twice keeps its last value.
    while (lines >> key >> value) {
        figures[key] = value;
    }
    return figures;
}

void MakeSource(const fs::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> chunk(1 << 20);
    // The generator only shifts and xors, so a state of zero would stay zero and fill the file
    // with zeros. The same size gives the same bytes on every run.
    std::uint64_t x = 88172645463325252ULL ^ size;
    // done moves on by a whole chunk even at the end, and the write is cut to what is left: 1.5
    // MiB is written as 1 MiB and then 512 KiB.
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
    // A write that failed in the loop leaves the stream in a failed state, so this one check
    // covers the earlier chunks too.
    if (!out.flush()) {
        Die("could not write " + path.string());
    }
}

void DropCache(const fs::path& path) {
    // The kernel drops only clean pages, hence the fdatasync before the advice. A length of 0
    // means up to the end of the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Die("could not open " + path.string());
    }
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

std::uint64_t ReadThrough(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Die("could not open " + path.string());
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1 << 20);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0) {
            Die("could not read " + path.string());
        }
        if (got == 0) {
            break;
        }
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return total;
}

std::vector<fs::path> StoredFiles(const fs::path& store, const std::string& image,
                                  std::uint64_t size) {
    std::vector<fs::path> files;
    // The names follow from the size alone and the folder is not looked at, so size must be that
    // of the image actually stored.
    for (const std::string& file : store::ChainNames(image, store::PartCount(size))) {
        files.push_back(store / file);
    }
    return files;
}

void Empty(const fs::path& folder) {
    // Creating the folder first lets callers empty one that does not exist yet, and they rely on
    // this to make it.
    fs::create_directories(folder);
    for (const auto& entry : fs::directory_iterator(folder)) {
        fs::remove_all(entry.path());
    }
}

void Settle() {
    RunOrDie({"sync"}, "sync");
    std::this_thread::sleep_for(std::chrono::seconds(10));
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double Median(std::vector<double> v) {
    // Taken by value because it sorts. An even count averages the middle two: {4, 1, 3, 2} gives
    // 2.5.
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::string SizeText(std::uint64_t bytes) {
    char text[64];
    // A larger unit is used only when it divides the size exactly: 1.5 GiB prints as 1536 MiB, and
    // 1 GiB plus one byte prints in bytes.
    if (bytes >= (1ULL << 30) && bytes % (1ULL << 30) == 0) {
        std::snprintf(text, sizeof text, "%llu GiB", static_cast<unsigned long long>(bytes >> 30));
    } else if (bytes >= (1ULL << 20) && bytes % (1ULL << 20) == 0) {
        std::snprintf(text, sizeof text, "%llu MiB", static_cast<unsigned long long>(bytes >> 20));
    } else {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    }
    return text;
}

std::uint64_t ParseSize(const std::string& text) {
    std::size_t used = 0;
    // stod throws when the text does not start with a number; used is where the unit begins.
    // "1.5g" leaves "g" and gives 1610612736.
    const double number = std::stod(text, &used);
    std::string unit = text.substr(used);
    std::transform(unit.begin(), unit.end(), unit.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    double scale = 1;
    if (unit == "k" || unit == "kib") {
        scale = 1024.0;
    } else if (unit == "m" || unit == "mib") {
        scale = 1024.0 * 1024;
    } else if (unit == "g" || unit == "gib") {
        scale = 1024.0 * 1024 * 1024;
    } else if (!unit.empty()) {
        Die("unknown size unit in " + text);
    }
    return static_cast<std::uint64_t>(number * scale);
}

void Alternate(int rounds, const char* aName, const std::function<double()>& a, const char* bName,
               const std::function<double()>& b, std::vector<double>& aTimes,
               std::vector<double>& bTimes) {
    for (int round = 0; round < rounds; ++round) {
        // Whichever goes first, both vectors grow by one per round, so the same index in each
        // means the same round, as Spread needs. With an odd number of rounds, a goes first once
        // more than b.
        if (round % 2 == 0) {
            aTimes.push_back(a());
            bTimes.push_back(b());
        } else {
            bTimes.push_back(b());
            aTimes.push_back(a());
        }
        std::printf("round %d: %s %.2f s, %s %.2f s (ratio %.2f)\n", round + 1, aName,
                    aTimes.back(), bName, bTimes.back(), aTimes.back() / bTimes.back());
        std::fflush(stdout);
    }
}

void Spread(const std::string& name, const std::vector<double>& a, const std::vector<double>& b) {
    double low = 1e300, high = 0;
    const std::size_t pairs = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < pairs; ++i) {
        const double ratio = a[i] / b[i];
        low = std::min(low, ratio);
        high = std::max(high, ratio);
    }
    std::printf("%s: %zu pairs, %.2f-%.2f\n", name.c_str(), pairs, pairs ? low : 0.0, high);
}

void Verdict(const std::string& name, double value, const char* unit, double goal) {
    // The comparison uses the full value, not the three printed decimals: 1.0004 against a goal of
    // 1 prints as 1.000 and still misses. A NaN, such as 0 / 0 from two empty medians, misses too.
    std::printf("%-58s %9.3f%s  (goal <= %g%s)  %s\n", name.c_str(), value, unit, goal, unit,
                value <= goal ? "PASS" : "MISS");
    std::fflush(stdout);
}

void Figure(const std::string& name, double value, const char* unit) {
    std::printf("%-58s %9.3f%s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

void Die(const std::string& message) {
    std::fprintf(stderr, "tessaly-bench: %s\n", message.c_str());
    std::exit(1);
}

}  // namespace tessaly::bench
