// The programs as a person runs them: the window (driven headless by tessaly-bench-window) and
// tessaly-cli, each a child process, so that time and peak memory are the program's own.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/bench_util.h"
#include "store/naming.h"

namespace tessaly::bench {
namespace {

const std::string kCli = TESSALY_CLI_PATH;
#ifdef TESSALY_WINDOW_HELPER_PATH
const std::string kWindow = TESSALY_WINDOW_HELPER_PATH;
#else
// Left empty when the window helper is not built; the code below tests for this to skip the
// window's parts and still run those of the command line.
const std::string kWindow;
#endif

struct Step {
    double seconds = 0;
    double stallMs = 0;
    double peakMB = 0;
};

// The time and the stall are what the helper prints about itself, while the peak memory is that of
// its whole process. A figure it does not print reads as 0, because the map creates missing keys.
Step WindowStep(const std::vector<std::string>& args, const char* what) {
    std::vector<std::string> command{kWindow};
    command.insert(command.end(), args.begin(), args.end());
    const Child child = RunOrDie(command, what);
    auto figures = Figures(child.output);
    return {figures["seconds"], figures["stall_ms"], child.peakMB};
}

// Here the time is the wall time of the whole process, start and exit included. There is no window
// to stall, so that field stays 0.
Step CliStep(const std::vector<std::string>& args, const char* what) {
    std::vector<std::string> command{kCli};
    command.insert(command.end(), args.begin(), args.end());
    const Child child = RunOrDie(command, what);
    return {child.seconds, 0, child.peakMB};
}

// A store of n entries: n/2 complete images of two sparse files each.
void MakeLargeStore(const fs::path& store, int n) {
    // Any earlier store at this path is deleted, so calls with different n do not add up. n should
    // be even: 10000 makes 5000 images and 10000 files.
    fs::remove_all(store);
    fs::create_directories(store);
    char name[32];
    for (int i = 0; i < n / 2; ++i) {
        std::snprintf(name, sizeof name, "image%05d", i);
        const std::string image = std::string(name) + ".iso";
        std::ofstream(store / image).close();
        // The first file has the full part size and the second continues it with 1 MiB. Both are
        // holes, so 100000 entries take hardly any disk space.
        fs::resize_file(store / image, store::PartSize);
        std::ofstream(store / store::PartName(image, 1)).close();
        fs::resize_file(store / store::PartName(image, 1), 1 << 20);
    }
}

}  // namespace

void ProgramBenchmarks(const Options& options, const fs::path& source) {
    const fs::path device = options.dir / "device";
    const fs::path store = device / "_iso";
    const std::string image = source.filename().string();
    if (kWindow.empty()) {
        std::printf("\n== window: skipped, the window was not built (TESSALY_GUI=OFF)\n");
    }

    std::printf("\n== transfer of %s: the window's \">>>\" against `tessaly-cli put` (%d rounds)\n",
                SizeText(options.size).c_str(), options.rounds);
    std::vector<double> window, cli;
    double transferStall = 0, windowPeak = 0, cliPeak = 0;
    for (int round = 0; round < options.rounds; ++round) {
        // Each goes first in every other round, so that neither always meets the write-back the
        // other left behind.
        const auto runWindow = [&] {
            if (kWindow.empty()) {
                return;
            }
            Empty(store);
            const Step w = WindowStep({"transfer", device.string(), source.string()}, ">>>");
            window.push_back(w.seconds);
            transferStall = std::max(transferStall, w.stallMs);
            windowPeak = std::max(windowPeak, w.peakMB);
        };
        const auto runCli = [&] {
            Empty(store);
            const Step c = CliStep({"put", device.string(), source.string()}, "tessaly-cli put");
            cli.push_back(c.seconds);
            cliPeak = std::max(cliPeak, c.peakMB);
        };
        if (round % 2 == 0) {
            runWindow();
            runCli();
        } else {
            runCli();
            runWindow();
        }
        std::printf("round %d: window %.2f s, cli put %.2f s\n", round + 1,
                    window.empty() ? 0.0 : window.back(), cli.back());
        std::fflush(stdout);
    }
    if (!kWindow.empty()) {
        Spread("window >>> / cli put", window, cli);
        Verdict("window >>> / cli put", Median(window) / Median(cli), "", 1.05);
    }

    // Peak memory at a quarter of the size as well: it must not grow with the image.
    std::printf("\n== peak resident memory while moving an image\n");
    const fs::path smallSource = options.dir / "small.iso";
    const std::uint64_t smallSize = options.size / 4;
    MakeSource(smallSource, smallSize);
    Empty(store);
    const double cliSmall = CliStep({"put", device.string(), smallSource.string()}, "put").peakMB;
    Figure("cli put peak RSS, " + SizeText(smallSize), cliSmall, " MB");
    Verdict("cli put peak RSS, " + SizeText(options.size), cliPeak, " MB", 20);
    Verdict("cli put peak RSS growth, x4 image size", cliPeak - cliSmall, " MB", 2);
    if (!kWindow.empty()) {
        Empty(store);
        const double windowSmall =
            WindowStep({"transfer", device.string(), smallSource.string()}, ">>>").peakMB;
        Figure("window peak RSS, " + SizeText(smallSize), windowSmall, " MB");
        Verdict("window peak RSS, " + SizeText(options.size), windowPeak, " MB", 80);
        Verdict("window peak RSS growth, x4 image size", windowPeak - windowSmall, " MB", 2);
    }
    fs::remove(smallSource);

    std::printf(
        "\n== put --verify against put + reading the stored files back uncached (%d rounds)\n",
        options.rounds);
    // As for put against split: each timed run starts after a sync and a quiet pause, so that
    // neither meets the disk still busy with the other's 5 GiB, and each goes first in turn.
    std::vector<double> verify, plain;
    Alternate(
        options.rounds, "put --verify",
        [&] {
            Empty(store);
            Settle();
            return CliStep({"put", device.string(), source.string(), "--verify"}, "put --verify")
                .seconds;
        },
        "put + read back",
        [&] {
            Empty(store);
            Settle();
            const double put = CliStep({"put", device.string(), source.string()}, "put").seconds;
            const auto start = Clock::now();
            for (const fs::path& file : StoredFiles(store, image, options.size)) {
                DropCache(file);
                ReadThrough(file);
            }
            return put + Seconds(Clock::now() - start);
        },
        verify, plain);
    Spread("put --verify / (put + read back uncached)", verify, plain);
    Verdict("put --verify / (put + read back uncached)", Median(verify) / Median(plain), "", 1.05);

    if (kWindow.empty()) {
        return;
    }
    std::printf("\n== the window's copy-back, listing and sort\n");
    // The store holds the image the last put wrote.
    const fs::path back = options.dir / "back";
    Empty(back);
    const Step copyBack = WindowStep({"copyback", device.string(), image, back.string()}, "<<<");
    fs::remove_all(back);
    Figure("window <<< of " + SizeText(options.size), copyBack.seconds, " s");
    Empty(store);

    // The same meter over a window where nothing runs, as long as a transfer: the stall that the
    // machine's other load alone causes.
    const int idleMs = static_cast<int>(Median(window) * 1000);
    const Step idle = WindowStep({"idle", device.string(), std::to_string(idleMs)}, "idle");
    Figure("UI stall with the window idle (the machine's own noise)", idle.stallMs, " ms");
    Verdict("UI stall during >>> (longest of all rounds)", transferStall, " ms", 50);
    Verdict("UI stall during <<<", copyBack.stallMs, " ms", 50);

    double listed[2] = {0, 0};
    const int entries[2] = {10000, 100000};
    const fs::path listDevice = options.dir / "listing";
    for (int i = 0; i < 2; ++i) {
        MakeLargeStore(listDevice / "_iso", entries[i]);
        const Child child = RunOrDie({kWindow, "list", listDevice.string(), "5"}, "listing");
        auto figures = Figures(child.output);
        if (static_cast<int>(figures["nodes"]) != entries[i]) {
            Die("the tree holds " + std::to_string(static_cast<int>(figures["nodes"])) +
                " nodes, not " + std::to_string(entries[i]));
        }
        listed[i] = figures["seconds"];
    }
    Verdict("window listing into the tree, 10000 entries", listed[0], " s", 0.2);
    Verdict("window listing into the tree, 100000 entries", listed[1], " s", 1.0);
    Verdict("window listing 100000 / 10000 (10.0 is linear)", listed[1] / listed[0], "", 10.0);

    // A FAT32 folder holds at most 65,536 entries: choosing a drive with a store near that full
    // must not hold the window while its files are read and its tree is made.
    MakeLargeStore(listDevice / "_iso", 60000);
    const Child chosen = RunOrDie({kWindow, "choose", listDevice.string()}, "choosing the drive");
    auto choice = Figures(chosen.output);
    if (static_cast<int>(choice["nodes"]) != 60000) {
        Die("the tree holds " + std::to_string(static_cast<int>(choice["nodes"])) +
            " nodes, not 60000");
    }
    Figure("window: choosing a drive of 60000 entries", choice["seconds"], " s");
    Verdict("UI stall while choosing a drive of 60000 entries", choice["stall_ms"], " ms", 50);

    MakeLargeStore(listDevice / "_iso", 10000);
    const Child sorted = RunOrDie({kWindow, "sort", listDevice.string()}, "Sort");
    auto sort = Figures(sorted.output);
    Figure(std::string("window Sort of 10000 entries") +
               (sort["unordered"] != 0 ? " (ext4: no order kept)" : ""),
           sort["seconds"], " s");
    Verdict("UI stall during Sort of 10000 entries", sort["stall_ms"], " ms", 50);
    fs::remove_all(listDevice);
}

}  // namespace tessaly::bench
