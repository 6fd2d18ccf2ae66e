// The unplug device itself: what survives a pull for each choice of what is kept, the calls
// after it, the counted unplug points, and what a replug shows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/fat32_volume.h"
#include "support/temp_dir.h"
#include "support/unplug_device.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;
using Keep = UnplugPlan::Keep;

// A file written (and flushed, when asked) through the device.
void Write(const fs::path& path, const std::string& text, bool flush, int flags = O_TRUNC) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0644);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (flush) {
        ASSERT_EQ(::fdatasync(fd), 0);
    }
    ASSERT_EQ(::close(fd), 0);
}

void FlushFolder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// Every file under a folder with its content, folders as "name/".
std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::string name = fs::relative(entry.path(), folder).string();
        if (entry.is_directory()) {
            contents[name + "/"] = "";
        } else {
            contents[name] = ReadText(entry.path());
        }
    }
    return contents;
}

TEST(UnplugDeviceTest, KeepsWhatWasFlushedAndTheChosenPartOfTheRest) {
    using Tree = std::map<std::string, std::string>;
    // Before the pull: "kept" flushed with its folder; then, none of it flushed by a folder flush
    // but for "sub": "kept" renamed to "moved", "old" removed, "fresh" written and its data
    // flushed, "loose" written unflushed, "sub/" made with "inner" (data and sub flushed);
    // "kept2" is rewritten in place without a flush.
    const Tree before = {{"kept", "K"}, {"old", "O"}, {"kept2", "two"}};
    struct Case {
        Keep keep;
        Tree after;
    };
    const Case cases[] = {
        {Keep::None, before},
        {Keep::Data, {{"kept", "K"}, {"old", "O"}, {"kept2", "TWO"}}},
        {Keep::Entries,
         {{"moved", "K"},
          {"fresh", "F"},
          {"loose", ""},
          {"sub/", ""},
          {"sub/inner", "I"},
          {"kept2", "two"}}},
        {Keep::All,
         {{"moved", "K"},
          {"fresh", "F"},
          {"loose", "L"},
          {"sub/", ""},
          {"sub/inner", "I"},
          {"kept2", "TWO"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(KeepName(c.keep));
        TESSALY_UNPLUG_DEVICE(device);
        fs::path root = device->root();
        Write(root / "kept", "K", true);
        Write(root / "old", "O", true);
        Write(root / "kept2", "two", true);
        FlushFolder(root);
        ASSERT_EQ(Contents(device->backing()), before) << "flushed, so durable at once";

        std::string why;
        ASSERT_TRUE(device->Unmount(why)) << why;
        ASSERT_TRUE(device->Mount({.keep = c.keep}, why)) << why;
        fs::rename(root / "kept", root / "moved");
        fs::remove(root / "old");
        Write(root / "fresh", "F", true);
        Write(root / "loose", "L", false);
        fs::create_directory(root / "sub");
        Write(root / "sub" / "inner", "I", true);
        FlushFolder(root / "sub");
        int open = ::open((root / "kept2").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(open, 0);
        ASSERT_EQ(::pwrite(open, "TWO", 3, 0), 3);
        ASSERT_EQ(Contents(device->backing()), before) << "nothing flushed reaches the backing";

        ASSERT_TRUE(device->Unplug(why)) << why;
        ASSERT_TRUE(device->UnpluggedAt().has_value());
        // Every later call fails as on a device that has gone: on a file still open, a path, a
        // new file, the mount point itself.
        errno = 0;
        EXPECT_EQ(::pwrite(open, "x", 1, 0), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(::fsync(open), -1);
        EXPECT_EQ(::close(open), -1) << "the close of a written file reports the error too";
        struct stat st {};
        EXPECT_EQ(::stat((root / "moved").c_str(), &st), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(::open((root / "new").c_str(), O_WRONLY | O_CREAT, 0644), -1);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(::stat(root.c_str(), &st), -1);

        ASSERT_TRUE(device->Unmount(why)) << why;
        EXPECT_EQ(Contents(device->backing()), c.after);
        // The replug shows what the backing holds.
        ASSERT_TRUE(device->Mount({}, why)) << why;
        EXPECT_EQ(Contents(root), c.after);
    }
}

TEST(UnplugDeviceTest, AFileMovedToAnotherFolderIsInTheFolderWhoseFlushCameFirst) {
    // On FAT the two entries of such a move are written apart, so either folder may hold it.
    TESSALY_UNPLUG_DEVICE(device);
    fs::path root = device->root();
    fs::create_directory(root / "a");
    fs::create_directory(root / "b");
    Write(root / "a" / "f", "data", true);
    std::string why;
    ASSERT_TRUE(device->Unmount(why)) << why;
    // The target folder made durable by its flush, or written back alone when the device is
    // pulled out; the source folder alone.
    struct Round {
        const char* folder;
        bool flushed;
    };
    for (Round round : {Round{"b", true}, Round{"b", false}, Round{"a", true}}) {
        SCOPED_TRACE(std::string(round.folder) + (round.flushed ? " flushed" : " kept"));
        std::string kept = round.flushed ? "" : std::string("/") + round.folder;
        ASSERT_TRUE(device->Mount({.keepFolder = kept}, why)) << why;
        fs::rename(root / "a" / "f", root / "b" / "f");
        if (round.flushed) {
            FlushFolder(root / round.folder);
        }
        ASSERT_TRUE(device->Unplug(why)) << why;
        ASSERT_TRUE(device->Unmount(why)) << why;
        if (std::string(round.folder) == "b") {
            // Both names hold the same durable file.
            EXPECT_EQ(Contents(device->backing()),
                      (std::map<std::string, std::string>{
                          {"a/", ""}, {"b/", ""}, {"a/f", "data"}, {"b/f", "data"}}));
            fs::remove(device->backing() / "b" / "f");  // back in "a" alone for the next round
        } else {
            EXPECT_EQ(Contents(device->backing()),
                      (std::map<std::string, std::string>{{"a/", ""}, {"b/", ""}}));
        }
    }
}

TEST(UnplugDeviceTest, UnplugsAtTheCountedCallAndTracesEveryCall) {
    TESSALY_UNPLUG_DEVICE(device);
    fs::path root = device->root();
    std::string why;
    ASSERT_TRUE(device->Unmount(why)) << why;
    // The changes of this sequence: create, write, fdatasync, rename, fsyncdir.
    auto sequence = [&](int& failedAt, int& error, int& laterSuccesses) {
        failedAt = 0;
        laterSuccesses = 0;
        int step = 0;
        auto check = [&](bool ok) {
            ++step;
            if (!ok && failedAt == 0) {
                failedAt = step;
                error = errno;
            } else if (ok && failedAt != 0) {
                ++laterSuccesses;
            }
        };
        int fd = ::open((root / "t").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        check(fd >= 0);
        check(fd >= 0 && ::write(fd, "abc", 3) == 3);
        check(fd >= 0 && ::fdatasync(fd) == 0);
        if (fd >= 0) {
            ::close(fd);
        }
        check(::rename((root / "t").c_str(), (root / "u").c_str()) == 0);
        int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(folder >= 0 && ::fsync(folder) == 0);
        if (folder >= 0) {
            ::close(folder);
        }
    };
    for (int at = 1; at <= 6; ++at) {
        SCOPED_TRACE("unplug at change " + std::to_string(at));
        fs::remove_all(device->backing() / "u");
        ASSERT_TRUE(device->Mount({.at = at, .error = ENODEV}, why)) << why;
        auto before = UnplugDevice::Clock::now();
        int failedAt = 0;
        int error = 0;
        int laterSuccesses = 0;
        sequence(failedAt, error, laterSuccesses);
        auto unplugged = device->UnpluggedAt();
        auto calls = device->Calls();
        ASSERT_TRUE(device->Unmount(why)) << why;

        std::vector<std::string> changes;
        for (const auto& call : calls) {
            if (call.change > 0) {
                EXPECT_EQ(call.change, static_cast<long>(changes.size()) + 1);
                changes.push_back(call.call + " " + call.path);
            }
        }
        if (at == 6) {
            // There is no 6th change: the sequence ran whole and the device stays.
            EXPECT_EQ(failedAt, 0);
            EXPECT_FALSE(unplugged.has_value());
            EXPECT_EQ(changes, (std::vector<std::string>{"create /t", "write /t", "fdatasync /t",
                                                         "rename /t", "fsyncdir /"}));
            EXPECT_EQ(ReadText(device->backing() / "u"), "abc");
            continue;
        }
        EXPECT_EQ(failedAt, at);
        EXPECT_EQ(error, ENODEV);
        ASSERT_TRUE(unplugged.has_value());
        EXPECT_GE(*unplugged, before);
        EXPECT_EQ(laterSuccesses, 0) << "a call after the unplug did not fail";
        EXPECT_GE(static_cast<int>(changes.size()), at) << "later calls are still traced";
        EXPECT_FALSE(fs::exists(device->backing() / "u"));
    }
    // Counting every call: the first one is the lookup of "t" by the create.
    ASSERT_TRUE(device->Mount({.at = 1, .count = UnplugPlan::Count::Calls}, why)) << why;
    struct stat st {};
    EXPECT_EQ(::stat((root / "t").c_str(), &st), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_TRUE(device->UnpluggedAt().has_value());
}

TEST(UnplugDeviceTest, AVanishingDeviceLeavesItsEmptyMountPointBehind) {
    TESSALY_UNPLUG_DEVICE(device);
    fs::path root = device->root();
    fs::create_directory(root / "_iso");
    Write(root / "_iso" / "a.iso", "A", true);
    FlushFolder(root / "_iso");
    FlushFolder(root);
    std::string why;
    ASSERT_TRUE(device->Unmount(why)) << why;
    ASSERT_TRUE(device->Mount({.vanish = true}, why)) << why;
    int open = ::open((root / "_iso" / "a.iso").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(open, 0);
    ASSERT_TRUE(device->Unplug(why)) << why;
    // The mount goes at once, in the background: paths lead to the empty mount point.
    auto gone = [&] { return ::access((root / "_iso").c_str(), F_OK) != 0 && errno == ENOENT; };
    for (int i = 0; i < 500 && !gone(); ++i) {
        ::usleep(10000);
    }
    EXPECT_TRUE(gone());
    EXPECT_TRUE(fs::is_empty(root));
    char byte = 0;
    EXPECT_EQ(::read(open, &byte, 1), -1) << "a file still open keeps failing";
    EXPECT_EQ(errno, EIO);
    ::close(open);
    ASSERT_TRUE(device->Unmount(why)) << why;
    EXPECT_EQ(ReadText(device->backing() / "_iso" / "a.iso"), "A");
    ASSERT_TRUE(device->Mount({}, why)) << why;
    EXPECT_EQ(ReadText(root / "_iso" / "a.iso"), "A");
}

TEST(UnplugDeviceTest, AReplugKeepsTheOrderOfTheEntriesAndTheirBytes) {
    TESSALY_UNPLUG_DEVICE(device);
    fs::path root = device->root();
    fs::create_directory(root / "_iso");
    const std::vector<std::string> names = {"z.iso", "b.iso", "m.is1", "a.iso"};
    for (const auto& name : names) {
        Write(root / "_iso" / name, name, true);
    }
    // Zeros are kept as holes: a large sparse file costs nothing.
    MakeSparseFile(root / "_iso" / "big.iso", 1ULL << 32);
    {
        int fd = ::open((root / "_iso" / "big.iso").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        std::vector<char> zeros(1 << 17, 0);
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 1 << 20), ssize_t(zeros.size()));
        ASSERT_EQ(::pwrite(fd, "end", 3, (1LL << 32) - 3), 3);
        ASSERT_EQ(::fsync(fd), 0);
        ::close(fd);
    }
    FlushFolder(root / "_iso");
    std::string why;
    ASSERT_TRUE(device->Unmount(why)) << why;
    struct stat st {};
    ASSERT_EQ(::stat((device->backing() / "_iso" / "big.iso").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1LL << 32);
    EXPECT_LT(st.st_blocks, 1024) << "the zeros were written out";
    ASSERT_TRUE(device->Mount({}, why)) << why;
    std::vector<std::string> expected = names;
    expected.push_back("big.iso");
    EXPECT_EQ(FolderOrder(root / "_iso"), expected);
    EXPECT_EQ(ReadText(root / "_iso" / "b.iso"), "b.iso");
}

}  // namespace
}  // namespace tessaly::test
