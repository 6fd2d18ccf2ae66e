// tessaly-cli put and get against split and cat on the same data, each a whole process that
// ends once its data is on the disk, and the store's own listing without the window.
#include <cstdio>
#include <fstream>

#include "bench/bench_util.h"
#include "store/fix.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/transfer_names.h"

namespace tessaly::bench {
namespace {

const std::string kCli = TESSALY_CLI_PATH;

double TimePut(const fs::path& device, const fs::path& source) {
    Empty(device / "_iso");
    Settle();
    return RunOrDie({kCli, "put", device.string(), source.string()}, "tessaly-cli put").seconds;
}

double TimeSplit(const fs::path& source, const fs::path& out) {
    Empty(out);
    Settle();
    const std::string command = "split -b " + std::to_string(store::PartSize) + " '" +
                                source.string() + "' '" + (out / "part.").string() + "' && sync";
    const double seconds = RunOrDie({"sh", "-c", command}, "split").seconds;
    Empty(out);
    return seconds;
}

double TimeGet(const fs::path& device, const std::string& image, const fs::path& target) {
    Empty(target);
    Settle();
    const double seconds =
        RunOrDie({kCli, "get", device.string(), image, "--to", target.string()}, "tessaly-cli get")
            .seconds;
    Empty(target);
    return seconds;
}

double TimeCat(const std::vector<fs::path>& parts, const fs::path& target) {
    fs::remove(target);
    Settle();
    std::string command = "cat";
    for (const auto& part : parts) {
        command += " '" + part.string() + "'";
    }
    command += " > '" + target.string() + "' && sync";
    const double seconds = RunOrDie({"sh", "-c", command}, "cat").seconds;
    fs::remove(target);
    return seconds;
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
        const auto start = Clock::now();
        const auto listed = store::ListStore(store);
        best = std::min(best, Seconds(Clock::now() - start));
        if (!listed || static_cast<int>(listed.value().size()) != n / 2) {
            Die("listing failed");
        }
    }
    fs::remove_all(store);
    return best;
}

// Repairs a store that holds n leftover temporary files of killed transfers, each of another
// name, and returns the time it took; every leftover must be gone.
double TimeFix(const fs::path& store, int n) {
    fs::remove_all(store);
    fs::create_directories(store);
    for (int i = 0; i < n; ++i) {
        const std::string key = store::ChainKey("image" + std::to_string(i) + ".iso");
        // A run number of its own for each: keys of so many names can coincide.
        std::ofstream(store /
                      store::TempFileName(key, static_cast<std::uint32_t>(i) + 1, 1, "image.iso"));
    }
    const auto start = Clock::now();
    const auto repairs = store::FixStore(store);
    const double seconds = Seconds(Clock::now() - start);
    if (static_cast<int>(repairs.size()) != n || !fs::is_empty(store)) {
        Die("the fix left leftovers");
    }
    fs::remove_all(store);
    return seconds;
}

}  // namespace

void StoreBenchmarks(const Options& options, const fs::path& source) {
    std::printf(
        "\n== copying: tessaly-cli put and get against split and cat, each + sync "
        "(%d rounds)\n",
        options.rounds);
    const fs::path device = options.dir / "copying";
    const std::string image = source.filename().string();
    std::vector<double> put, split;
    Alternate(
        options.rounds, "put", [&] { return TimePut(device, source); }, "split+sync",
        [&] { return TimeSplit(source, options.dir / "split"); }, put, split);
    Spread("put / (split + sync)", put, split);
    Verdict("put / (split -b " + std::to_string(store::PartSize) + " + sync)",
            Median(put) / Median(split), "", 1.0);

    // Both read the stored files the last put left on the device.
    TimePut(device, source);
    const std::vector<fs::path> parts = StoredFiles(device / "_iso", image, options.size);
    std::vector<double> get, cat;
    Alternate(
        options.rounds, "get", [&] { return TimeGet(device, image, options.dir / "got"); },
        "cat+sync", [&] { return TimeCat(parts, options.dir / "cat.iso"); }, get, cat);
    fs::remove_all(device);
    fs::remove_all(options.dir / "got");
    Spread("get / (cat + sync)", get, cat);
    Verdict("get / (cat + sync)", Median(get) / Median(cat), "", 1.0);

    const double small = TimeListing(options.dir / "listing", 10000);
    const double large = TimeListing(options.dir / "listing", 100000);
    Figure("store listing, 10000 entries (no window)", small, " s");
    Figure("store listing, 100000 entries (no window)", large, " s");
    Verdict("store listing 100000 / 10000 (10.0 is linear)", large / small, "", 10.0);

    const double fixSmall = TimeFix(options.dir / "fix", 3000);
    const double fixLarge = TimeFix(options.dir / "fix", 30000);
    Figure("check --fix, 3000 leftover names", fixSmall, " s");
    Verdict("check --fix, 30000 leftover names", fixLarge, " s", 10.0);
    Verdict("check --fix 30000 / 3000 leftover names (10.0 is linear)", fixLarge / fixSmall, "",
            12.0);
}

}  // namespace tessaly::bench
