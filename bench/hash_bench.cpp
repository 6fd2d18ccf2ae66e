// Checksums: `tessaly-cli hash` against the coreutils reading each stored file past the page cache,
// and `put --sha256` against `put`, each a child process, alternating, in the same run.
#include <cstdio>

#include "bench/bench_util.h"

namespace tessaly::bench {
namespace {

const std::string kCli = TESSALY_CLI_PATH;

// Makes the path a single shell word even with spaces in it; the path itself must hold no single
// quote.
std::string Quoted(const fs::path& path) {
    std::string quoted(1, '\'');
    quoted.append(path.string()).push_back('\'');
    return quoted;
}

}  // namespace

void HashBenchmarks(const Options& options, const fs::path& source) {
    const fs::path device = options.dir / "device";
    const fs::path store = device / "_iso";
    const std::string image = source.filename().string();
    fs::create_directories(store);
    // Starts from an empty store, so that the chain read below is the one this untimed put writes.
    // Both sides of the first comparison read these same files, and nothing may empty the store
    // until it is over.
    Empty(store);
    RunOrDie({kCli, "put", device.string(), source.string()}, "put");
    const std::vector<fs::path> files = StoredFiles(store, image, options.size);
    std::printf(
        "\n== hash of %s in %zu stored file%s: `tessaly-cli hash` against `dd "
        "iflag=direct bs=1M | sha256sum` of each (%d rounds)\n",
        SizeText(options.size).c_str(), files.size(), files.size() == 1 ? "" : "s", options.rounds);
    if (files.size() < 2) {
        std::printf("(a chain of two files needs --size above 4 GiB - 1 MiB; this run has one)\n");
    }
    // sha256sum prints 64 hex digits before the file name, and only those are kept to compare
    // with.
    const std::string expected =
        RunOrDie({"sha256sum", source.string()}, "sha256sum").output.substr(0, 64);
    std::vector<double> hashed, coreutils;
    for (int round = 0; round < options.rounds; ++round) {
        const auto runHash = [&] {
            const Child c = RunOrDie({kCli, "hash", device.string(), image}, "tessaly-cli hash");
            // Each round's digest is checked before its time is kept, so a quick but wrong hash
            // cannot win.
            if (c.output.substr(0, 64) != expected) {
                Die("tessaly-cli hash printed " + c.output + " and sha256sum " + expected);
            }
            hashed.push_back(c.seconds);
        };
        const auto runCoreutils = [&] {
            // The image may be stored in several files, so this side's time is the sum of one
            // pipeline per file, including the start of each. The direct flag makes dd read past
            // the page cache.
            double seconds = 0;
            for (const fs::path& file : files) {
                seconds += RunOrDie({"sh", "-c",
                                     "dd if=" + Quoted(file) +
                                         " iflag=direct bs=1M status=none | sha256sum"},
                                    "dd | sha256sum")
                               .seconds;
            }
            coreutils.push_back(seconds);
        };
        // Changing the order each round keeps one side from always running in the state the other
        // leaves.
        if (round % 2 == 0) {
            runHash();
            runCoreutils();
        } else {
            runCoreutils();
            runHash();
        }
        std::printf("round %d: hash %.2f s, dd | sha256sum %.2f s\n", round + 1, hashed.back(),
                    coreutils.back());
        std::fflush(stdout);
    }
    // Decimal megabytes: 1 GiB hashed in a median of 2 s gives 1073.74 / 2 = 536.9 MB/s.
    Figure("hash throughput", static_cast<double>(options.size) / 1e6 / Median(hashed), " MB/s");
    Verdict("hash / (dd iflag=direct | sha256sum)", Median(hashed) / Median(coreutils), "", 1.00);

    std::printf("\n== put --sha256 against put of %s (%d rounds)\n", SizeText(options.size).c_str(),
                options.rounds);
    // Each timed run starts after a sync and a quiet pause, and each goes first in turn, as for
    // put against split.
    std::vector<double> withDigest, plain;
    Alternate(
        options.rounds, "put --sha256",
        [&] {
            // The old files go before Settle, so that the writes caused by deleting them are also
            // flushed before the clock starts.
            Empty(store);
            Settle();
            const Child c = RunOrDie({kCli, "put", device.string(), source.string(), "--sha256"},
                                     "put --sha256");
            // Looks for the digest, two spaces and the image name anywhere in the output, so other
            // lines may stand around it.
            if (c.output.find(expected + "  " + image) == std::string::npos) {
                Die("put --sha256 printed " + c.output + ", not " + expected);
            }
            return c.seconds;
        },
        "put",
        [&] {
            Empty(store);
            Settle();
            return RunOrDie({kCli, "put", device.string(), source.string()}, "put").seconds;
        },
        withDigest, plain);
    Spread("put --sha256 / put", withDigest, plain);
    Verdict("put --sha256 / put", Median(withDigest) / Median(plain), "", 1.03);
    Empty(store);
}

}  // namespace tessaly::bench
