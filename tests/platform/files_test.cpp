/*
 * Runs the file layer against the real file system: opening, reading, writing, identities, stamps,
 * device marks, renames, name locks, free space and folder listings. Each test works in a
 * temporary folder of its own, so none depends on what another left behind. Content mostly goes in
 * through WriteWith and comes back through ReadWith, which puts File itself under test beside the
 * calls around it. Many tests check the folder as well as the returned result, so a refused or
 * failed call must also leave the existing files as they were.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/device_presence.h"
#include "platform/file.h"
#include "platform/folder.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "support/temp_dir.h"

namespace tessaly::platform {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> Bytes(const std::string& text) {
    std::vector<std::byte> bytes;
    for (char c : text) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    return bytes;
}

// Goes through the whole life of a new file: create, write, sync, close. The ASSERT macros need a
// void function and leave only this helper, so after a fatal failure here the calling test still
// runs on. CreateNew refuses an existing name, so each call needs a fresh one.
void WriteWith(const fs::path& path, const std::string& text) {
    auto file = File::CreateNew(path);
    ASSERT_TRUE(file.ok()) << file.error().Message();
    ASSERT_TRUE(file.value().WriteAll(Bytes(text)).ok());
    ASSERT_TRUE(file.value().Sync().ok());
    ASSERT_TRUE(file.value().Close().ok());
}

// Returns the content, or the reason as text when the file cannot be opened, so that a comparison
// in a test fails with that reason in its output. It makes a single Read of at most 4096 bytes,
// which is enough only for the short texts used here.
std::string ReadWith(const fs::path& path) {
    auto file = File::OpenRead(path);
    if (!file) {
        std::string why = "cannot be read: ";
        return why.append(file.error().Message());
    }
    std::vector<std::byte> buffer(4096);
    auto got = file.value().Read(buffer);
    std::string text;
    // A failed read stops the loop before its value is touched, and the result is then an empty
    // text.
    for (std::size_t i = 0; got && i < got.value(); ++i) {
        text.push_back(static_cast<char>(buffer[i]));
    }
    return text;
}

TEST(PathTextTest, NonAsciiNamesRoundTripThroughTheFileSystem) {
    test::TempDir dir;
    // "Ünïcødé ö 映画.iso": Latin-1, beyond it, and outside the Basic Multilingual Plane.
    const std::string name =
        "\xC3\x9Cn\xC3\xAF\x63\xC3\xB8\x64\xC3\xA9 \xC3\xB6 \xE6\x98\xA0\xE7\x94\xBB "
        "\xF0\x9F\x92\xBF.iso";
    const fs::path path = JoinPath(dir.path(), name);
    // Checked before any file exists, so this covers the conversion alone; the folder listing
    // below then covers the name as the file system gives it back.
    EXPECT_EQ(Utf8FromPath(path.filename()), name);
    WriteWith(path, "content");
    EXPECT_EQ(test::FolderNames(dir.path()), (std::set<std::string>{name}));
    EXPECT_EQ(ReadWith(path), "content");
}

TEST(FileIdentityTest, SameFileHoweverReachedDifferentFilesDiffer) {
    test::TempDir dir;
    fs::create_directory(dir / "sub");
    const fs::path a = dir / "a.iso";
    WriteWith(a, "a");
    WriteWith(dir / "b.iso", "b");
    // A second name in another folder for the same file: neither the name nor the folder can
    // decide the identity.
    fs::create_hard_link(a, dir / "sub" / "link.iso");

    const auto identity = IdentityOf(a);
    ASSERT_TRUE(identity.has_value());
    // The path passes through "sub", which therefore has to exist, and comes back to the same file
    // under another spelling.
    EXPECT_EQ(IdentityOf(dir / "sub" / ".." / "a.iso"), identity);
    EXPECT_EQ(IdentityOf(dir / "sub" / "link.iso"), identity);
    EXPECT_NE(IdentityOf(dir / "b.iso"), identity);
    EXPECT_FALSE(IdentityOf(dir / "missing.iso").has_value());

    auto open = File::OpenRead(a);
    ASSERT_TRUE(open.ok());
    // An identity taken from the open file has to equal the one looked up by path, or the two
    // could not be compared with each other.
    auto ofOpen = open.value().Identity();
    ASSERT_TRUE(ofOpen.ok());
    EXPECT_EQ(ofOpen.value(), *identity);
}

// A file's stamp, taken on its descriptor, moves on when it is written in place with its size
// kept; its reopening reads the open file itself, not what its name stands for by then, from the
// first byte, and a file being written is reopened for reading.
TEST(FileStampTest, MovesOnWithAnInPlaceWriteAndTheReopeningReadsTheOpenFile) {
    test::TempDir dir;
    const fs::path a = dir / "a.iso";
    WriteWith(a, "first");
    // Sets the time an hour back before the first stamp is taken. Otherwise the write below could
    // fall within the same tick of a coarse file clock and leave the modification time equal.
    fs::last_write_time(a, fs::last_write_time(a) - std::chrono::hours(1));
    auto open = File::OpenRead(a);
    ASSERT_TRUE(open.ok());
    const auto before = open.value().Stamp();
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before.value().identity, open.value().Identity().value());
    EXPECT_EQ(before.value().size, 5u);
    // Two stamps with no write between them are equal, so the difference found later comes from
    // the write.
    EXPECT_EQ(open.value().Stamp().value(), before.value());

    test::MarkByte(a, 0, 'F');  // "First": in place, the same size
    const auto after = open.value().Stamp();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.value().identity, before.value().identity);
    // Identity and size stay the same, so the modification time is the only one of the three that
    // can tell the two stamps apart.
    EXPECT_EQ(after.value().size, before.value().size);
    EXPECT_NE(after.value().modified, before.value().modified);
    EXPECT_NE(after.value(), before.value());

    // Moves the open file's position to 2. A reopening that shared this position would read "rst"
    // below instead of "First".
    std::vector<std::byte> skip(2);
    ASSERT_TRUE(open.value().Read(skip).ok());
#ifndef _WIN32
    // Windows gives no other file the name of a source open for reading.
    WriteWith(dir / "b.iso", "other");
    // The name now leads to a file holding "other", so a reopening that went by the name would
    // show another identity and other content.
    fs::rename(dir / "b.iso", a);
#endif
    // No file called "named.iso" is ever made: the path given is only what the reopened file
    // reports as its own.
    auto again = open.value().ReopenRead(dir / "named.iso");
    ASSERT_TRUE(again.ok()) << again.error().Message();
    EXPECT_EQ(again.value().Path(), dir / "named.iso");
    EXPECT_EQ(again.value().Identity().value(), before.value().identity);
    std::vector<std::byte> buffer(16);
    auto got = again.value().Read(buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), got.value()), "First");

    auto written = File::CreateNew(dir / "c.iso");
    ASSERT_TRUE(written.ok());
    ASSERT_TRUE(written.value().WriteAll(Bytes("new")).ok());
    // Reopened while the writing handle is still open; the reader then has to outlive that
    // handle's closing and still find the 3 bytes of "new".
    auto reading = written.value().ReopenRead(dir / "c.iso");
    ASSERT_TRUE(reading.ok()) << reading.error().Message();
    ASSERT_TRUE(written.value().Close().ok());
    got = reading.value().Read(buffer);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), 3u);
}

// A device is gone when its root reaches nothing or another volume; a root that could not be read
// when it was marked confirms nothing, unless it failed as a device fails that went. (A mount
// that goes, leaving its bare folder on another volume, is the unplug device's test.)
TEST(DevicePresenceTest, GoneWhenTheRootNoLongerReachesItsVolume) {
    test::TempDir dir;
    const fs::path root = dir.path() / "device";
    fs::create_directory(root);
    const DeviceMark mark = MarkDevice(root);
    ASSERT_TRUE(mark.volume);
    EXPECT_FALSE(DeviceGone(mark));
    fs::remove(root);
    EXPECT_TRUE(DeviceGone(mark));
    // Marked while the root is missing, so the mark holds no volume to compare with later, whether
    // the root stays away or comes back.
    const DeviceMark unread = MarkDevice(root);
    EXPECT_FALSE(unread.volume);
    EXPECT_FALSE(DeviceGone(unread));
    fs::create_directory(root);
    EXPECT_FALSE(DeviceGone(unread));

    // A root that fails as a pulled-out device fails marks a device gone already; a name that is
    // not there, or no permission, says nothing of a device.
    const std::pair<std::errc, bool> errors[] = {
        {std::errc::io_error, true},
        {std::errc::no_such_device, true},
        {std::errc::no_such_device_or_address, true},
        {std::errc::not_connected, true},
        {std::errc::no_such_file_or_directory, false},
        {std::errc::permission_denied, false},
        {std::errc::not_a_directory, false},
    };
    for (const auto& [error, failure] : errors) {
        EXPECT_EQ(DeviceFailure(std::make_error_code(error)), failure)
            << std::make_error_code(error).message();
    }
    // A default error code stands for success and is no device failure.
    EXPECT_FALSE(DeviceFailure({}));
    // The root exists again at this point and the mark has no volume, so the failure flag alone
    // makes the device count as gone.
    EXPECT_TRUE(DeviceGone({root, std::nullopt, true}));
}

TEST(ReplaceNameTest, ReplacesAnExistingFileInOneStepAndReportsFailures) {
    test::TempDir dir;
    WriteWith(dir / "new.tmp", "new");
    WriteWith(dir / "a.iso", "old");
    ASSERT_TRUE(ReplaceName(dir / "new.tmp", dir / "a.iso").ok());
    EXPECT_EQ(ReadWith(dir / "a.iso"), "new");
    EXPECT_EQ(test::FolderNames(dir.path()), (std::set<std::string>{"a.iso"}));

    // The source is missing, so the replacement has to fail before it harms the target: "new" must
    // still be readable afterwards.
    auto missing = ReplaceName(dir / "gone.tmp", dir / "a.iso");
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().code);
    EXPECT_EQ(ReadWith(dir / "a.iso"), "new");

    ASSERT_TRUE(RemoveName(dir / "a.iso").ok());
    EXPECT_TRUE(test::FolderNames(dir.path()).empty());
    // Removing a name that is already gone is reported as a failure, not passed over.
    EXPECT_FALSE(RemoveName(dir / "a.iso").ok());
}

TEST(CreateNewTest, RefusesAnExistingName) {
    test::TempDir dir;
    WriteWith(dir / "a.iso", "first");
    auto again = File::CreateNew(dir / "a.iso");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().code, std::errc::file_exists);
    EXPECT_EQ(ReadWith(dir / "a.iso"), "first");
}

TEST(NameLockTest, OneHolderAtATimeAndTheFileGoesWithTheHold) {
    test::TempDir dir;
    const fs::path path = dir / ".lock";
    EXPECT_FALSE(NameLock::IsHeld(path));
    {
        auto first = NameLock::Acquire(path);
        ASSERT_TRUE(first.ok()) << first.error().Message();
        EXPECT_TRUE(NameLock::IsHeld(path));
        // The second attempt comes from the same process, so the lock must also exclude its own
        // process; POSIX record locks taken with fcntl, which belong to the process, would not.
        auto second = NameLock::Acquire(path);
        ASSERT_FALSE(second.ok());
        EXPECT_EQ(second.error().code, std::errc::device_or_resource_busy);
    }
    EXPECT_FALSE(NameLock::IsHeld(path));
    EXPECT_FALSE(fs::exists(path));
    auto later = NameLock::Acquire(path);
    EXPECT_TRUE(later.ok());
}

// Paths longer than the classic 260-character limit of Windows.
TEST(LongPathTest, FilesBeyondTwoHundredSixtyCharactersWork) {
    test::TempDir dir;
    const fs::path folder = dir / std::string(120, 'f');
    fs::create_directory(folder);
    // Each name stays below the usual limit of 255 for one name while the path as a whole passes
    // 260: 120 for the folder, 1 for the separator and 204 for the file make 325, before the
    // temporary folder's own length.
    const fs::path path = JoinPath(folder, std::string(200, 'n') + ".iso");
    ASSERT_GT(path.native().size(), 300u);
    const fs::path moved = JoinPath(folder, std::string(201, 'm') + ".iso");

    WriteWith(path, "long");
    EXPECT_EQ(ReadWith(path), "long");
    EXPECT_TRUE(IdentityOf(path).has_value());
    ASSERT_TRUE(ReplaceName(path, moved).ok());
    EXPECT_EQ(ReadWith(moved), "long");
    {
        // The lock lives in a block of its own because its file has to be gone before the folder
        // is checked for being empty.
        auto lock = NameLock::Acquire(JoinPath(folder, std::string(200, 'l')));
        EXPECT_TRUE(lock.ok()) << lock.error().Message();
    }
    EXPECT_TRUE(RemoveName(moved).ok());
    EXPECT_TRUE(test::FolderNames(folder).empty());
}

TEST(FreeBytesTest, ReportsTheVolumeOfAFolderAndNothingForAMissingOne) {
    test::TempDir dir;
    auto free = FreeBytes(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_FALSE(FreeBytes(dir / "missing" / "deeper").has_value());
}

// A folder's entries come with what each entry itself is: a link is a link, whatever it leads
// to, and "." and ".." are no entries.
TEST(ReadFolderTest, GivesEachEntryItsOwnKindAndName) {
    test::TempDir dir;
    WriteWith(dir / "a.iso", "data");
    const std::string accented = "\xC3\xA9t\xC3\xA9.iso";  // UTF-8
    WriteWith(dir.path() / PathFromUtf8(accented), "data");
    fs::create_directory(dir / ".iso_temp");
    // Keyed by name in UTF-8, so the comparison does not depend on the order in which the system
    // lists the entries.
    std::map<std::string, EntryKind> expected = {
        {"a.iso", EntryKind::File}, {accented, EntryKind::File}, {".iso_temp", EntryKind::Folder}};
#ifndef _WIN32
    fs::create_symlink(dir / "a.iso", dir / "link.iso");
    fs::create_symlink(dir / ".iso_temp", dir / "folder-link");
    fs::create_symlink(dir / "nowhere", dir / "dangling.is1");
    ASSERT_EQ(::mkfifo((dir / "pipe.iso").c_str(), 0644), 0);
    expected.insert({{"link.iso", EntryKind::Link},
                     {"folder-link", EntryKind::Link},
                     {"dangling.is1", EntryKind::Link},
                     {"pipe.iso", EntryKind::Other}});
#endif
    auto read = ReadFolder(dir.path());
    ASSERT_TRUE(read) << read.error().Message();
    std::map<std::string, EntryKind> found;
    for (const FolderEntry& entry : read.value()) {
        // A name given twice would vanish in the map, so a failed insertion is reported here.
        EXPECT_TRUE(found.emplace(entry.name, entry.kind).second) << entry.name;
    }
    // Comparing whole maps catches missing entries as well as extra ones.
    EXPECT_EQ(found, expected);

    const auto missing = ReadFolder(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    EXPECT_NE(missing.error().Message().find("missing"), std::string::npos);
    // A path that exists but is a file must fail too; the exact kind of the error is checked only
    // outside Windows.
    const auto file = ReadFolder(dir / "a.iso");
    ASSERT_FALSE(file);
#ifndef _WIN32
    EXPECT_EQ(file.error().kind, ErrorKind::NotAFolder);
#endif
}

}  // namespace
}  // namespace tessaly::platform
