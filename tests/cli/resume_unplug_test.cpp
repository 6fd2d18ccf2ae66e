// A put of a chain of three stored files at the device's own part size, pulled out once two of
// them are flushed and recorded, then plugged back: the next put of the same file goes on from
// them, writes the third file only, and the image comes back whole.
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/naming.h"
#include "store/transfer_names.h"
#include "support/cli_runner.h"
#include "support/resume_records.h"
#include "support/same_bytes.h"
#include "support/temp_dir.h"
#include "support/unplug_device.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// Whether the record in the folder tells that the stored file at `position` is whole.
bool RecordHasWhole(const fs::path& folder, int position) {
    return ReadRecords(folder).Length(position) == store::PartSize;
}

ino_t InodeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ResumeUnplugTest, APutPulledAfterTwoPartsGoesOnWithTheThirdOnly) {
    std::string why;
    auto device = UnplugDevice::Make(why);
    if (!device) {
        GTEST_SKIP() << why;
    }
    // The device keeps what it is given: two parts and more, on the disk of this machine. The
    // third file is long enough to be pulled out in, and shorter than a range.
    const std::uint64_t size = 2 * store::PartSize + (768ULL << 20) + 5;
    struct statvfs room {};
    if (::statvfs(device->backing().c_str(), &room) != 0 ||
        static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize < 2 * size + (4ULL << 30)) {
        GTEST_SKIP() << "not enough room for a chain of three parts";
    }
    TempDir pc;
    const fs::path source = pc / "m.iso";
    fs::resize_file((std::ofstream(source, std::ios::binary), source), size);
    for (std::uint64_t at : {std::uint64_t{0}, store::PartSize - 1, store::PartSize,
                             2 * store::PartSize + 7, size - 1}) {
        MarkByte(source, at, 'M');
    }
    const std::string root = device->root().string();
    const fs::path backing = device->backing() / "_iso";

    CliProcess put({"put", root, source.string()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!RecordHasWhole(backing, 2) && !put.Exited() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(RecordHasWhole(backing, 2)) << put.Err();
    ASSERT_TRUE(device->Unplug(why)) << why;
    const CliRun cut = put.WaitAtMost(std::chrono::seconds(120));
    EXPECT_NE(cut.exitCode, 0) << cut.out << cut.err;
    ASSERT_TRUE(device->Unmount(why)) << why;

    // What the device kept: the two whole files, by their identity on the device.
    std::vector<ino_t> flushed(3, 0);
    for (const auto& entry : fs::directory_iterator(backing)) {
        const auto file = store::ParseTransferFileName(entry.path().filename().string());
        if (file && file->kind == store::TransferFileKind::Temp && file->position >= 1 &&
            file->position <= 2) {
            flushed[static_cast<std::size_t>(file->position)] = InodeOf(entry.path());
        }
    }
    std::string names;
    for (const auto& entry : fs::directory_iterator(backing)) {
        names += entry.path().filename().string() + " ";
    }
    ASSERT_NE(flushed[1], 0u) << names;
    ASSERT_NE(flushed[2], 0u) << names;

    ASSERT_TRUE(device->Mount({}, why)) << why;
    const CliRun again = RunCli({"put", root, source.string()});
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("continuing m.iso: 2 of 3 parts already on the device"),
              std::string::npos)
        << again.out;
    // Written this time: the third file alone (its temporary file, then its chain name).
    std::set<std::string> written;
    for (const DeviceCall& call : device->Calls()) {
        if (call.call == "write") {
            written.insert(call.path);
        }
    }
    for (const std::string& path : written) {
        const auto file = store::ParseTransferFileName(fs::path(path).filename().string());
        EXPECT_TRUE(file && (file->kind == store::TransferFileKind::Resume ||
                             (file->kind == store::TransferFileKind::Temp && file->position == 3)))
            << path << " was written";
    }
    // And it comes back whole, read from the device.
    const fs::path back = pc / "back";
    fs::create_directories(back);
    const CliRun got = RunCli({"get", root, "m.iso", "--to", back.string(), "--verify"});
    EXPECT_EQ(got.exitCode, 0) << got.out << got.err;
    EXPECT_TRUE(SameBytes({back / "m.iso"}, source));
    fs::remove(back / "m.iso");
    ASSERT_TRUE(device->Unmount(why)) << why;
    EXPECT_EQ(InodeOf(backing / "m.iso"), flushed[1]);
    EXPECT_EQ(InodeOf(backing / "m.is1"), flushed[2]);
    EXPECT_TRUE(SameBytes({backing / "m.iso", backing / "m.is1", backing / "m.is2"}, source));
}

}  // namespace
}  // namespace tessaly::test
