/*
 * Checks which ErrorKind an error gets, first from errno values, then from a kind passed by hand,
 * and last from real failed opens, so that callers can branch on the kind without reading the
 * message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "platform/file.h"
#include "platform/result.h"
#include "support/temp_dir.h"

namespace tessaly {
namespace {

TEST(ErrorKindTest, SystemErrorsHaveTheirKind) {
    struct Case {
        int error;
        ErrorKind kind;
    };
    // Several codes may share one kind, as EFBIG and ENOSPC do. ELOOP and 0 cover the fallback: a
    // code without a kind of its own becomes Other.
    const Case cases[] = {
        {ENOENT, ErrorKind::NotFound},
        {ENOSPC, ErrorKind::NoSpace},
        {EFBIG, ErrorKind::NoSpace},
        {EROFS, ErrorKind::ReadOnly},
        {EACCES, ErrorKind::Denied},
        {EPERM, ErrorKind::Denied},
        {EBUSY, ErrorKind::Busy},
        {EISDIR, ErrorKind::IsAFolder},
        {ENOTDIR, ErrorKind::NotAFolder},
        {EEXIST, ErrorKind::Exists},
        {ENOMEM, ErrorKind::NoMemory},
        {EINVAL, ErrorKind::Invalid},
        {EIO, ErrorKind::Io},
        {ELOOP, ErrorKind::Other},
        {0, ErrorKind::Other},
    };
    for (const Case& c : cases) {
        const Error error = MakeError("f", std::error_code(c.error, std::generic_category()));
        EXPECT_EQ(error.kind, c.kind) << c.error;
    }
}

TEST(ErrorKindTest, OurOwnWordsCarryTheKindGivenAndTheMessageStaysTheSame) {
    const Error error = MakeError("a.iso", "is locked by another run", ErrorKind::Busy);
    EXPECT_EQ(error.kind, ErrorKind::Busy);
    EXPECT_EQ(error.Message(), "a.iso: is locked by another run");
    EXPECT_EQ(MakeError("a.iso", "odd").kind, ErrorKind::Other);

    test::TempDir dir;
    auto missing = platform::File::OpenRead(dir / "missing.iso");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
    // POSIX lets a folder be opened for reading and fails only at the read, so OpenRead must
    // itself find out that the path is a folder.
    auto folder = platform::File::OpenRead(dir.path());
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind, ErrorKind::IsAFolder);
}

}  // namespace
}  // namespace tessaly
