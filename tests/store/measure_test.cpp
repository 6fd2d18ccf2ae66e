#include "store/measure.h"

#include <optional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/file.h"
#include "store/naming.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tessaly::store {
namespace {

using test::TempDir;

TEST(FileSizeOfTest, MeasuresFilesAndRefusesWhatCannotBeOpened) {
    TempDir dir;
    test::WritePatternFile(dir / "a.iso", 12345);
    test::MakeSparseFile(dir / "big.iso", PartSize + 1);
    std::filesystem::create_directory(dir / "Backup.iso");

    ASSERT_TRUE(FileSizeOf(dir / "a.iso"));
    EXPECT_EQ(FileSizeOf(dir / "a.iso").value(), 12345u);
    EXPECT_EQ(FileSizeOf(dir / "big.iso").value(), PartSize + 1);

    auto missing = FileSizeOf(dir / "missing.iso");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    EXPECT_NE(missing.error().Message().find("missing.iso"), std::string::npos);

    auto folder = FileSizeOf(dir / "Backup.iso");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().code, std::errc::is_a_directory);
}

#ifndef _WIN32
// A stored file is measured without being opened or followed: what the device holds in a file's
// place is outside input, and a pipe there must not hang a listing.
TEST(StoredFileSizeOfTest, MeasuresOnlyRegularFilesThatCanBeRead) {
    TempDir dir;
    test::WritePatternFile(dir / "a.iso", 4096);
    test::WritePatternFile(dir / "locked.iso", 10);
    std::filesystem::permissions(dir / "locked.iso", std::filesystem::perms::none);
    std::filesystem::create_symlink(dir / "a.iso", dir / "link.iso");
    ASSERT_EQ(::mkfifo((dir / "pipe.iso").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "Backup.iso");

    // Root reads every file whatever its permissions, as an open would.
    const bool readsAll = ::geteuid() == 0;
    struct Row {
        const char* name;
        std::optional<std::uint64_t> stored;   // StoredFileSizeOf, or an error
        std::optional<std::uint64_t> regular;  // FileSizeOf (links followed), or an error
        ErrorKind kind;                        // the stored error's kind, when an error
    };
    const Row rows[] = {
        {"a.iso", 4096, 4096, ErrorKind::Other},
        {"link.iso", std::nullopt, 4096, ErrorKind::NotAFile},
        {"pipe.iso", std::nullopt, std::nullopt, ErrorKind::NotAFile},
        {"Backup.iso", std::nullopt, std::nullopt, ErrorKind::IsAFolder},
        {"missing.iso", std::nullopt, std::nullopt, ErrorKind::NotFound},
        {"locked.iso", readsAll ? std::optional<std::uint64_t>(10) : std::nullopt,
         readsAll ? std::optional<std::uint64_t>(10) : std::nullopt, ErrorKind::Denied},
    };
    // A listing measures every file by its name in the store folder, opened once.
    auto folder = platform::FolderFiles::Open(dir.path());
    ASSERT_TRUE(folder) << folder.error().Message();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto stored = StoredFileSizeOf(dir / row.name);
        const auto inFolder = folder.value().MeasureStored(row.name);
        ASSERT_EQ(stored.ok(), row.stored.has_value());
        ASSERT_EQ(inFolder.ok(), row.stored.has_value());
        if (row.stored) {
            EXPECT_EQ(stored.value(), *row.stored);
            EXPECT_EQ(inFolder.value(), *row.stored);
        } else {
            EXPECT_NE(stored.error().Message().find(row.name), std::string::npos);
            EXPECT_EQ(stored.error().kind, row.kind) << stored.error().Message();
            // The same error, naming the whole path.
            EXPECT_EQ(inFolder.error().Message(), stored.error().Message());
            EXPECT_EQ(inFolder.error().kind, row.kind);
        }
        const auto regular = FileSizeOf(dir / row.name);
        ASSERT_EQ(regular.ok(), row.regular.has_value());
        if (row.regular) {
            EXPECT_EQ(regular.value(), *row.regular);
        }
    }
}

// The folder is opened once: a link in its place is refused, a name that is no single entry
// of it reaches nothing, and every name is looked up in the folder that was opened, even once
// another program has moved it and put something else in its place.
TEST(FolderFilesTest, MeasuresOnlyEntriesOfTheFolderItOpened) {
    TempDir dir;
    std::filesystem::create_directory(dir / "_iso");
    test::WritePatternFile(dir / "_iso" / "a.iso", 100);
    test::WritePatternFile(dir / "a.iso", 7);
    std::filesystem::create_directory_symlink(dir / "_iso", dir / "link");

    auto link = platform::FolderFiles::Open(dir / "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().kind, ErrorKind::NotAFolder) << link.error().Message();
    auto missing = platform::FolderFiles::Open(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);

    auto folder = platform::FolderFiles::Open(dir / "_iso");
    ASSERT_TRUE(folder) << folder.error().Message();
    for (const char* name : {"", "../a.iso", "./a.iso", "x/a.iso"}) {
        SCOPED_TRACE(name);
        const auto measured = folder.value().MeasureStored(name);
        ASSERT_FALSE(measured);
        EXPECT_EQ(measured.error().kind, ErrorKind::Invalid) << measured.error().Message();
    }

    std::filesystem::rename(dir / "_iso", dir / "moved");
    std::filesystem::create_directory(dir / "_iso");
    test::WritePatternFile(dir / "_iso" / "a.iso", 55);
    const auto measured = folder.value().MeasureStored("a.iso");
    ASSERT_TRUE(measured) << measured.error().Message();
    EXPECT_EQ(measured.value(), 100u);
}
#endif

}  // namespace
}  // namespace tessaly::store
