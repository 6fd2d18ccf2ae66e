#include "platform/linux/mountinfo.h"

#include <gtest/gtest.h>

#include <map>

namespace tessaly::platform::linux_mounts {
namespace {

// Lines as the kernel writes them, from a desktop with a stick, shares and a mounted image.
constexpr std::string_view kRecorded =
    "27 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw,errors=remount-ro\n"
    "31 27 8:1 / /boot/efi rw,relatime shared:2 - vfat /dev/sda1 rw,fmask=0077\n"
    "90 27 8:17 / /media/ana/USB\\040STICK rw,nosuid,nodev shared:40 - vfat /dev/sdb1 rw\n"
    "91 27 0:52 / /mnt/nfs rw,relatime shared:41 - nfs4 server:/export rw,vers=4.2\n"
    "92 27 0:53 / /mnt/share rw,relatime shared:42 - cifs //server/share rw,vers=3.1.1\n"
    "93 27 0:54 / /home/ana/remote rw,nosuid shared:43 - fuse.sshfs ana@host:/ rw\n"
    "94 27 11:0 / /media/ana/DISC ro,nosuid shared:44 - iso9660 /dev/sr0 ro\n"
    "95 27 0:23 / /tmp rw,nosuid shared:45 - tmpfs tmpfs rw,size=8g\n"
    "96 27 7:0 / /media/ana/DEVICE rw,relatime shared:46 - vfat /dev/loop0 rw\n"
    "97 27 0:55 / /mnt/fat rw,nosuid,nodev shared:47 - fuse.fusefat fusefat rw\n"
    "98 27 7:3 / /snap/core/123 ro,nodev shared:48 - squashfs /dev/loop3 ro\n"
    "99 27 0:21 / /proc rw,nosuid shared:12 - proc proc rw\n";

// What sysfs says of the block devices above; any other source is no block device.
std::optional<bool> RecordedRemovable(const std::string& source) {
    static const std::map<std::string, bool> devices = {
        {"/dev/sda1", false}, {"/dev/sda2", false},  {"/dev/sdb1", true},
        {"/dev/sr0", true},   {"/dev/loop0", false}, {"/dev/loop3", false},
    };
    auto it = devices.find(source);
    return it == devices.end() ? std::nullopt : std::optional<bool>(it->second);
}

TEST(MountInfoTest, ParsesFieldsAndDecodesEscapes) {
    auto entries = ParseMountInfo(kRecorded);
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[2].mountPoint, "/media/ana/USB STICK");
    EXPECT_EQ(entries[2].fsType, "vfat");
    EXPECT_EQ(entries[2].source, "/dev/sdb1");
    EXPECT_EQ(entries[0].root, "/");

    auto tab = ParseMountInfoLine("40 27 8:3 / /mnt/a\\011b\\134c\\012 rw - ext4 /dev/sda3 rw");
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->mountPoint, "/mnt/a\tb\\c\n");
    // A backslash without three octal digits is kept as it is.
    auto odd = ParseMountInfoLine("41 27 8:3 / /mnt/x\\9 rw - ext4 /dev/sda3 rw");
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->mountPoint, "/mnt/x\\9");
}

TEST(MountInfoTest, RefusesLinesWithoutTheDocumentedShape) {
    for (std::string_view line :
         {"", "27 1 8:2 / / rw", "27 1 8:2 / / rw - ext4", "27 1 - ext4 /dev/sda2 rw",
          "27 1 8:2 / relative rw - ext4 /x rw"}) {
        EXPECT_FALSE(ParseMountInfoLine(line)) << line;
    }
    // Optional fields between the options and the dash are skipped, however many.
    auto entry =
        ParseMountInfoLine("27 1 8:2 / /data rw shared:1 master:2 unbindable - xfs /dev/sdc1 rw");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->fsType, "xfs");
    EXPECT_EQ(entry->source, "/dev/sdc1");
}

TEST(MountInfoTest, ClassifiesRecordedMounts) {
    struct Case {
        std::string_view mountPoint;
        DriveType expected;
    };
    const Case cases[] = {
        {"/", DriveType::Fixed},                         // local disk
        {"/boot/efi", DriveType::Fixed},                 // a second partition of it
        {"/media/ana/USB STICK", DriveType::Removable},  // stick marked removable
        {"/mnt/nfs", DriveType::Network},
        {"/mnt/share", DriveType::Network},        // cifs
        {"/home/ana/remote", DriveType::Network},  // sshfs
        {"/media/ana/DISC", DriveType::Optical},   // iso9660, even from a removable drive
        {"/tmp", DriveType::Ram},
        {"/media/ana/DEVICE", DriveType::Fixed},  // loop device: sysfs says not removable
        {"/mnt/fat", DriveType::Unknown},         // FUSE over an image file: no block device
        {"/proc", DriveType::Unknown},
    };
    auto entries = ParseMountInfo(kRecorded);
    for (const Case& c : cases) {
        const MountEntry* entry = MountHolding(entries, c.mountPoint);
        ASSERT_NE(entry, nullptr) << c.mountPoint;
        EXPECT_EQ(entry->mountPoint, c.mountPoint);
        EXPECT_EQ(ClassifyMount(*entry, RecordedRemovable), c.expected) << c.mountPoint;
    }
}

TEST(MountInfoTest, FindsTheMountHoldingAPath) {
    auto entries = ParseMountInfo(kRecorded);
    struct Case {
        std::string_view path;
        std::string_view mountPoint;
    };
    const Case cases[] = {
        {"/mnt/nfs/isos/a.iso", "/mnt/nfs"},
        {"/mnt/nfs/", "/mnt/nfs"},
        {"/mnt/nfsother", "/"},  // a longer name is no folder of /mnt/nfs
        {"/media/ana/USB STICK/x", "/media/ana/USB STICK"},
        {"/home/ana", "/"},
        {"/", "/"},
    };
    for (const Case& c : cases) {
        const MountEntry* entry = MountHolding(entries, c.path);
        ASSERT_NE(entry, nullptr) << c.path;
        EXPECT_EQ(entry->mountPoint, c.mountPoint) << c.path;
    }
    EXPECT_EQ(MountHolding(entries, "relative/path"), nullptr);
    EXPECT_EQ(MountHolding({}, "/x"), nullptr);

    // A later mount on the same point hides the earlier one.
    auto stacked = ParseMountInfo(
        "50 27 8:2 / /srv rw - ext4 /dev/sda2 rw\n51 27 0:60 / /srv rw - nfs4 host:/srv rw\n");
    EXPECT_EQ(ClassifyMount(*MountHolding(stacked, "/srv/a"), RecordedRemovable),
              DriveType::Network);
}

TEST(MountInfoTest, ListsFixedRootsInOrderWithATrailingSlash) {
    auto entries = ParseMountInfo(kRecorded);
    EXPECT_EQ(FixedRoots(entries, RecordedRemovable),
              (std::vector<std::string>{"/", "/boot/efi/", "/media/ana/DEVICE/"}));

    // A hidden mount does not count; the visible one on the same point decides.
    auto stacked = ParseMountInfo(
        "50 27 8:2 / /srv rw - ext4 /dev/sda2 rw\n51 27 0:60 / /srv rw - nfs4 host:/srv rw\n"
        "52 27 0:61 / /data rw - nfs4 host:/data rw\n53 27 8:1 / /data rw - ext4 /dev/sda1 rw\n");
    EXPECT_EQ(FixedRoots(stacked, RecordedRemovable), (std::vector<std::string>{"/data/"}));
    EXPECT_TRUE(FixedRoots({}, RecordedRemovable).empty());
}

TEST(MountInfoTest, SysfsLookupSaysNothingForWhatIsNoBlockDevice) {
    EXPECT_FALSE(SysfsRemovable("tmpfs"));
    EXPECT_FALSE(SysfsRemovable("/proc/self/mountinfo"));
    EXPECT_FALSE(SysfsRemovable("/no/such/device"));
}

TEST(VolumesTest, RunningSystemGivesSortedRootsAndATypeForEveryPath) {
    auto roots = FixedDriveRoots();
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
    for (const std::string& root : roots) {
        EXPECT_EQ(root.back(), '/') << root;
    }
    EXPECT_EQ(DriveTypeOf("/proc/self"), DriveType::Unknown);
    // A path that does not exist is judged by the mount that would hold it, never a failure.
    EXPECT_EQ(DriveTypeOf("/proc/no/such/folder"), DriveType::Unknown);
}

}  // namespace
}  // namespace tessaly::platform::linux_mounts
