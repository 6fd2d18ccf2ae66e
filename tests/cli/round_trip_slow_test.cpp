/*
 * Takes an image one byte longer than a part through put, list, check and get, with a plain
 * temporary folder as the device. The steps build on each other: the later commands read what put
 * stored there. Stamped bytes on both sides of the part boundary let the closing digest comparison
 * catch a chain joined wrongly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/naming.h"
#include "support/cli_runner.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Writes pattern bytes into a stretch of an otherwise sparse file, so a misplaced block shows.
void Stamp(const fs::path& path, std::uint64_t offset, std::uint64_t length, unsigned seed) {
    // Opening with `in` as well as `out` keeps the existing contents; `out` alone would truncate
    // the sparse file to nothing.
    std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    for (std::uint64_t i = 0; i < length; ++i) {
        file.put(static_cast<char>(PatternByte(seed, offset + i)));
    }
}

TEST(CliRoundTripSlow, ImageOfTwoPartsGoesAndComesBackIdentical) {
    TempDir sources;
    TempDir device;
    TempDir target;
    // The smallest size that needs a second file: 4293918720 + 1 = 4293918721 bytes.
    const std::uint64_t size = store::PartSize + 1;
    fs::path source = sources / "Big.iso";
    MakeSparseFile(source, size);
    Stamp(source, 0, 1 << 20, 1);
    // This stretch ends on the first part's last byte, right against the next stamp.
    Stamp(source, store::PartSize - (1 << 20), 1 << 20, 2);
    Stamp(source, store::PartSize, 1, 3);  // the one byte of the second part

    auto put = RunCli({"put", device.path().string(), source.string(), "--verify"});
    ASSERT_EQ(put.exitCode, 0) << put.err;
    EXPECT_NE(put.out.find("stored Big.iso: 2 files, 4293918721 bytes"), std::string::npos)
        << put.out;
    EXPECT_NE(put.out.find("verified Big.iso"), std::string::npos) << put.out;
    EXPECT_EQ(fs::file_size(device / "_iso" / "Big.iso"), store::PartSize);
    EXPECT_EQ(fs::file_size(device / "_iso" / "Big.is1"), 1u);

    auto list = RunCli({"list", device.path().string(), "--json"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    auto expected = nlohmann::json::parse(R"([{"name": "Big.iso", "size": 4293918721,
        "files": [{"name": "Big.iso", "size": 4293918720}, {"name": "Big.is1", "size": 1}],
        "status": "complete"}])");
    // Comparing parsed values leaves key order and spacing in the output free to change.
    EXPECT_EQ(nlohmann::json::parse(list.out), expected);

    auto check = RunCli({"check", device.path().string()});
    EXPECT_EQ(check.exitCode, 0) << check.out;

    auto get = RunCli(
        {"get", device.path().string(), "Big.iso", "--to", target.path().string(), "--verify"});
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_NE(get.out.find("verified"), std::string::npos) << get.out;
    // A wrong length ends the test here, before gigabytes are read for the digests.
    ASSERT_EQ(fs::file_size(target / "Big.iso"), size);
    EXPECT_EQ(Digest(target / "Big.iso"), Digest(source));
}

}  // namespace
}  // namespace tessaly::test
