// Going on from an interrupted transfer, on every system: the store holds what a run cut short
// leaves (its stored files under their temporary names, and its record), made here by hand. The
// next transfer keeps what the record says and the source confirms, writes over what follows,
// and gives the source's digest and bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/file.h"
#include "store/internal/resume_record.h"
#include "store/naming.h"
#include "store/split_writer.h"
#include "store/transfer_names.h"
#include "support/temp_dir.h"
#include "writer_fixture.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

constexpr std::uint64_t kPart = 4 * BlockSize;
constexpr std::uint32_t kRun = 77;

std::string Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string Sha256(const std::string& bytes) {
    auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
    EXPECT_TRUE(digest.ok());
    digest.value().Update(std::as_bytes(std::span(bytes.data(), bytes.size())));
    auto hex = digest.value().Finish();
    EXPECT_TRUE(hex.ok());
    return hex.ok() ? hex.value() : std::string();
}

class ContinuingObserver : public RecordingObserver {
  public:
    void Continued(std::uint64_t keptBytes, int wholeFiles, std::uint64_t partialBytes) override {
        kept = keptBytes;
        whole = wholeFiles;
        partial = partialBytes;
    }
    std::uint64_t kept = 0;
    int whole = -1;
    std::uint64_t partial = 0;
};

// A run of three stored files cut short in the second: the first whole, the second holding three
// blocks of which the record tells of two, the second of them with a digest that is not the
// source's. The next transfer keeps the first file and one block of the second, which it writes
// over from there on; the digest asked for covers every byte of the source.
TEST(ContinueTest, GoesOnFromWhatTheRecordAndTheSourceAgreeOn) {
    test::TempDir dir;
    const fs::path store = dir / "_iso";
    fs::create_directories(store);
    const fs::path source = dir / "m.iso";
    test::WritePatternFile(source, 2 * kPart + BlockSize + 9, 3);
    const std::string image = Bytes(source);
    const std::string key = ChainKey("m.iso");
    const auto chain = ChainNames("m.iso", 3);

    // What the cut run left: its first file whole, three blocks of its second, the second of
    // them not the source's (as a write that never reached the device would leave it).
    const fs::path first = store / TempFileName(key, kRun, 1, chain[0]);
    const fs::path second = store / TempFileName(key, kRun, 2, chain[1]);
    WriteBytes(first, image.substr(0, kPart));
    std::string partial = image.substr(kPart, 3 * BlockSize);
    partial[BlockSize + 5] ^= 0x40;
    WriteBytes(second, partial);
    auto opened = platform::File::OpenRead(source);
    ASSERT_TRUE(opened.ok());
    auto identity = IdentityOfSource(opened.value());
    ASSERT_TRUE(identity.ok());
    ResumeRecord record{"m.iso", kPart, identity.value(), {}};
    for (std::uint64_t offset = 0; offset < kPart; offset += BlockSize) {
        record.ranges.push_back({1, offset, BlockSize, Sha256(image.substr(offset, BlockSize))});
    }
    record.ranges.push_back({2, 0, BlockSize, Sha256(image.substr(kPart, BlockSize))});
    record.ranges.push_back(
        {2, BlockSize, BlockSize, Sha256(partial.substr(BlockSize, BlockSize))});
    WriteBytes(store / ResumeRecordName(key, kRun), ResumeRecordText(record));

    auto digest = platform::Digest::Begin(platform::DigestAlgorithm::Sha256);
    ASSERT_TRUE(digest.ok());
    WriteRequest request;
    request.source = source;
    request.storeFolder = store;
    request.partSize = kPart;
    request.checkpointLength = BlockSize;
    request.digest = &digest.value();
    ContinuingObserver observer;
    const WriteResult result = WriteImage(request, observer);

    ASSERT_EQ(result.Outcome(), WriteOutcome::Complete)
        << (result.error ? result.error->Message() : "");
    EXPECT_EQ(observer.kept, kPart + BlockSize);
    EXPECT_EQ(observer.whole, 1);
    EXPECT_EQ(observer.partial, BlockSize);
    EXPECT_EQ(result.continuedFrom, kPart + BlockSize);
    EXPECT_EQ(result.digest, Sha256(image));
    EXPECT_EQ(Bytes(store / chain[0]) + Bytes(store / chain[1]) + Bytes(store / chain[2]), image);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(store)) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names.size(), 3u) << "the run's record or temporary files are left";
}

}  // namespace
}  // namespace tessaly::store
