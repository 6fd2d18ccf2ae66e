/*
 * Runs WriteImage inside a temporary folder tree and keeps what it reports. Write builds the
 * request from the fixture's store folder and stop flag and passes the fixture's observer, which
 * lists begin, progress and done calls in order of arrival. A test can set the stop flag from
 * onReport to interrupt a run at a chosen report.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/split_writer.h"
#include "support/temp_dir.h"

namespace tessaly::store::test_support {

namespace fs = std::filesystem;
using test::TempDir;

// Small parts drive the chain logic; they must be a whole number of blocks.
constexpr std::uint64_t kSmallPart = 2 * BlockSize;

struct Report {
    enum Kind { Begun, Progress, Done } kind;
    int counter = 0;          // Begun: the stored file's counter
    std::uint64_t bytes = 0;  // Progress: the image's bytes written so far
};

class RecordingObserver : public WriteObserver {
  public:
    // Runs after the new report is in the list, so reports.back() is the one that triggered it.
    std::function<void(const std::vector<Report>&)> onReport;
    std::vector<Report> reports;

    // Kept out of the list: it adds no report and does not trigger onReport.
    void Measured(std::uint64_t size, int fileCount) override {
        imageSize = size;
        files = fileCount;
    }
    void FileBegun(int counter) override { Add({Report::Begun, counter}); }
    void Progress(std::uint64_t bytes) override { Add({Report::Progress, 0, bytes}); }
    void Done() override { Add({Report::Done}); }

    std::optional<std::uint64_t> imageSize;  // as Measured reported it
    int files = 0;

    int Count(Report::Kind kind) const {
        int n = 0;
        for (const auto& r : reports) {
            n += r.kind == kind;
        }
        return n;
    }

  private:
    void Add(Report r) {
        reports.push_back(r);
        if (onReport) {
            onReport(reports);
        }
    }
};

class SplitWriterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store = dir / "dev" / "_iso";
        fs::create_directories(store);
        fs::create_directories(dir / "pc");
    }

    // A second call in one test uses the same observer and stop flag: its reports follow the
    // earlier ones, and a stop already set still holds.
    WriteResult Write(const fs::path& source, std::uint64_t partSize = kSmallPart,
                      platform::Digest* digest = nullptr, std::string expectedDigest = {}) {
        WriteRequest request;
        request.source = source;
        request.storeFolder = store;
        request.partSize = partSize;
        request.stop = &stop;
        request.digest = digest;
        request.expectedDigest = std::move(expectedDigest);
        return WriteImage(request, observer);
    }

    TempDir dir;
    fs::path store;
    std::atomic<bool> stop{false};
    RecordingObserver observer;
};

}  // namespace tessaly::store::test_support
