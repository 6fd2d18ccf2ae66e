// The store's split writer and join against split and cat on the same data, and the store's own
// listing without the window.
#include <atomic>
#include <cstdio>
#include <fstream>

#include "bench/bench_util.h"
#include "store/join.h"
#include "store/library.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"

namespace tessaly::bench {
namespace {

double TimeWriter(const fs::path& source, const fs::path& store) {
    fs::remove_all(store);
    fs::create_directories(store);
    std::atomic<bool> stop{false};
    store::WriteRequest request;
    request.source = source;
    request.storeFolder = store;
    request.stop = &stop;
    store::WriteObserver observer;
    const auto start = Clock::now();
    const auto result = store::WriteImage(request, observer);
    const double s = Seconds(Clock::now() - start);
    if (result.outcome != store::WriteOutcome::Complete) {
        Die("writer failed: " + (result.error ? result.error->Message() : std::string()));
    }
    return s;
}

double TimeSplit(const fs::path& source, const fs::path& out) {
    fs::remove_all(out);
    fs::create_directories(out);
    const auto start = Clock::now();
    RunOrDie(
        {"split", "-b", std::to_string(store::PartSize), source.string(), (out / "part.").string()},
        "split");
    RunOrDie({"sync"}, "sync");
    return Seconds(Clock::now() - start);
}

double TimeJoin(const fs::path& store, const std::string& image, const fs::path& target) {
    fs::remove(target);
    std::atomic<bool> stop{false};
    store::JoinRequest request;
    request.storeFolder = store;
    request.image = image;
    request.target = target;
    request.stop = &stop;
    store::JoinObserver observer;
    const auto start = Clock::now();
    const auto result = store::JoinImage(request, observer);
    const double s = Seconds(Clock::now() - start);
    if (result.outcome != store::JoinOutcome::Complete) {
        Die("join failed: " + (result.error ? result.error->Message() : std::string()));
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
    const auto start = Clock::now();
    RunOrDie({"sh", "-c", command}, "cat");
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
        std::ofstream(store / store::TempFileName(key, 7, 1, "image.iso"));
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
    std::printf("\n== store: split writer and join against split and cat (%d rounds)\n",
                options.rounds);
    const fs::path store = options.dir / "store";
    std::vector<double> writer, split;
    for (int round = 0; round < options.rounds; ++round) {
        writer.push_back(TimeWriter(source, store));
        split.push_back(TimeSplit(source, options.dir / "split"));
        std::printf("round %d: writer %.2f s, split+sync %.2f s\n", round + 1, writer.back(),
                    split.back());
        std::fflush(stdout);
    }
    fs::remove_all(options.dir / "split");
    Verdict("split writer / (split -b " + std::to_string(store::PartSize) + " + sync)",
            Median(writer) / Median(split), "", 1.0);

    // The join reads the stored files the writer left in the store.
    const std::vector<fs::path> parts =
        StoredFiles(store, source.filename().string(), options.size);
    std::vector<double> join, cat;
    for (int round = 0; round < options.rounds; ++round) {
        join.push_back(TimeJoin(store, source.filename().string(), options.dir / "joined.iso"));
        cat.push_back(TimeCat(parts, options.dir / "cat.iso"));
        std::printf("round %d: join %.2f s, cat+sync %.2f s\n", round + 1, join.back(), cat.back());
        std::fflush(stdout);
    }
    fs::remove(options.dir / "joined.iso");
    fs::remove(options.dir / "cat.iso");
    fs::remove_all(store);
    Verdict("join / (cat + sync)", Median(join) / Median(cat), "", 1.0);

    const double small = TimeListing(options.dir / "listing", 10000);
    const double large = TimeListing(options.dir / "listing", 20000);
    Figure("store listing, 10000 entries (no window)", small, " s");
    Figure("store listing, 20000 entries (no window)", large, " s");
    Verdict("store listing 20000 / 10000 (2.00 is linear)", large / small, "", 2.2);

    const double fixSmall = TimeFix(options.dir / "fix", 3000);
    const double fixLarge = TimeFix(options.dir / "fix", 30000);
    Figure("check --fix, 3000 leftover names", fixSmall, " s");
    Verdict("check --fix, 30000 leftover names", fixLarge, " s", 10.0);
    Verdict("check --fix 30000 / 3000 leftover names (10.0 is linear)", fixLarge / fixSmall, "",
            12.0);
}

}  // namespace tessaly::bench
