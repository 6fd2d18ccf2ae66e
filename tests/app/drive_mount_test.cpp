#include <QTest>

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "app/system_seams.h"
#include "fakes.h"
#include "support/fat32_volume.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// A small ext2 file system in an image file, mounted through a loop device by the kernel, as a
// disk that is plugged in and mounted: a block device that the system does not mark removable.
class LoopVolume {
  public:
    LoopVolume(const TempDir& dir, const std::string& name) : root_(dir / name) {
        image_ = dir / (name + ".img");
        fs::create_directory(root_);
        MakeSparseFile(image_, 8 << 20);
    }
    ~LoopVolume() {
        if (mounted_) {
            std::string output;
            Unmount(output);
        }
    }
    LoopVolume(const LoopVolume&) = delete;
    LoopVolume& operator=(const LoopVolume&) = delete;

    // The drive list's text for it: the mount point and a separator.
    QString Root() const { return QString::fromStdString(root_.string() + "/"); }

    bool Mount(std::string& why) {
        std::string output;
        if (RunProgram({FindProgram("mkfs.ext2"), "-q", "-F", image_.string()}, &output) != 0) {
            why = "mkfs.ext2 failed: " + output;
            return false;
        }
        if (RunProgram({FindProgram("mount"), "-o", "loop", image_.string(), root_.string()},
                       &output) != 0) {
            why = "mounting an ext2 image on a loop device failed: " + output;
            return false;
        }
        mounted_ = true;
        fs::create_directory(root_ / "_iso");
        return true;
    }

    bool Unmount(std::string& output) {
        // The loop device goes with the last unmount, since mount attached it itself.
        mounted_ = RunProgram({FindProgram("umount"), root_.string()}, &output) != 0;
        return !mounted_;
    }

  private:
    fs::path root_;
    fs::path image_;
    bool mounted_ = false;
};

// Why volumes cannot be mounted here, or nothing.
std::optional<std::string> CannotMount() {
    if (::geteuid() != 0) {
        return "mounting a volume needs root";
    }
    for (const char* tool : {"mkfs.ext2", "mount", "umount"}) {
        if (FindProgram(tool).empty()) {
            return std::string(tool) + " is not installed (packages e2fsprogs, mount)";
        }
    }
    return std::nullopt;
}

QStringList DriveList(const MainWindow& form) {
    QStringList items;
    for (int i = 0; i < form.driveBox->count(); ++i) {
        items << form.driveBox->itemText(i);
    }
    return items;
}

// The window over the machine's own drives and their watcher: volumes mounted and unmounted
// while it is open come and go in its drive list, and the chosen one stays chosen while it is
// there.
TEST(DriveMountTest, MountingAndUnmountingChangesTheOpenWindowsDriveList) {
    std::optional<std::string> why = CannotMount();
    TempDir dir;
    LoopVolume first(dir, "first");
    LoopVolume second(dir, "second");
    if (why) {
        if (FixturesRequired()) {
            FAIL() << "mounting a volume is required under CI=true: " << *why;
        }
        GTEST_SKIP() << *why;
    }
    // Loop devices are the kernel's: a machine or container without them cannot have this test,
    // whatever is installed. The watcher itself is tested over FUSE mounts as well.
    std::string mountWhy;
    if (!first.Mount(mountWhy)) {
        GTEST_SKIP() << mountWhy;
    }
    std::string output;
    ASSERT_TRUE(first.Unmount(output)) << output;

    FakeDialogs dialogs;
    FakeMessages messages;
    app::SystemVolumes volumes;
    MainWindow form(dialogs, messages, volumes);
    const auto listed = [&form](const QString& root) { return DriveList(form).contains(root); };
    ASSERT_FALSE(listed(first.Root()));

    ASSERT_TRUE(first.Mount(mountWhy)) << mountWhy;
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed(first.Root()); }, 10000))
        << DriveList(form).join(' ').toStdString();

    form.driveBox->setCurrentIndex(form.driveBox->findText(first.Root()));
    form.DriveChosen();
    ASSERT_EQ(form.DeviceRoot().toStdString(), first.Root().toStdString());
    ASSERT_TRUE(second.Mount(mountWhy)) << mountWhy;
    EXPECT_TRUE(QTest::qWaitFor([&] { return listed(second.Root()); }, 10000))
        << DriveList(form).join(' ').toStdString();
    EXPECT_EQ(form.DeviceRoot().toStdString(), first.Root().toStdString());

    ASSERT_TRUE(first.Unmount(output)) << output;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !listed(first.Root()); }, 10000))
        << DriveList(form).join(' ').toStdString();
    EXPECT_EQ(form.DeviceRoot().toStdString(), "");
    EXPECT_TRUE(listed(second.Root()));
    EXPECT_TRUE(messages.shown.isEmpty()) << messages.shown.join(' ').toStdString();
}

}  // namespace
}  // namespace tessaly::test
