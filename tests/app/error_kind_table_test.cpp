// Every kind of error against the window's message-box icon; the command line fails a command
// that any error ended, whatever its kind (see cli/exit_code.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/error_text.h"
#include "cli/exit_code.h"
#include "platform/result.h"
#include "store/reason.h"

namespace tessaly {
namespace {

using app::MessageIcon;
using cli::ExitCode;
using store::KindOfReason;
using store::Reason;

struct Row {
    ErrorKind kind;
    MessageIcon icon;
};

// A warning only where the device does not hold the image as asked and nothing was touched;
// whatever else ends an operation, the store's refusals included, is a failure.
const Row kRows[] = {
    {ErrorKind::Other, MessageIcon::Critical},
    {ErrorKind::NotFound, MessageIcon::Critical},
    {ErrorKind::NoSpace, MessageIcon::Critical},
    {ErrorKind::ReadOnly, MessageIcon::Critical},
    {ErrorKind::Denied, MessageIcon::Critical},
    {ErrorKind::Busy, MessageIcon::Critical},
    {ErrorKind::NotAFile, MessageIcon::Critical},
    {ErrorKind::IsAFolder, MessageIcon::Critical},
    {ErrorKind::NotAFolder, MessageIcon::Critical},
    {ErrorKind::Exists, MessageIcon::Critical},
    {ErrorKind::NoMemory, MessageIcon::Critical},
    {ErrorKind::Invalid, MessageIcon::Critical},
    {ErrorKind::Io, MessageIcon::Critical},
    {KindOfReason(Reason::TooLarge), MessageIcon::Critical},
    {KindOfReason(Reason::Collision), MessageIcon::Critical},
    {KindOfReason(Reason::Stranded), MessageIcon::Critical},
    {KindOfReason(Reason::SameFile), MessageIcon::Critical},
    {KindOfReason(Reason::ShortSource), MessageIcon::Critical},
    {KindOfReason(Reason::ChangedSource), MessageIcon::Critical},
    {KindOfReason(Reason::Incomplete), MessageIcon::Warning},
    {KindOfReason(Reason::NoImage), MessageIcon::Warning},
    {KindOfReason(Reason::Malformed), MessageIcon::Critical},
};

std::string Label(ErrorKind kind) {
    return "kind " + std::to_string(static_cast<int>(kind));
}

TEST(ErrorKindTableTest, EachKindHasItsIcon) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(Label(row.kind));
        EXPECT_EQ(app::IconFor(row.kind), row.icon);
    }
}

// The store's reasons are told apart from the system's kinds, or a reason would be read as a
// system kind (or the other way round) by both tables.
TEST(ErrorKindTableTest, OnlyTheStoresReasonsReadAsReasons) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(Label(row.kind));
        const auto reason = store::ReasonOf(row.kind);
        if (static_cast<int>(row.kind) < static_cast<int>(ErrorKind::FirstOwnReason)) {
            EXPECT_FALSE(reason.has_value());
        } else {
            ASSERT_TRUE(reason.has_value());
            EXPECT_EQ(KindOfReason(*reason), row.kind);
        }
    }
    EXPECT_FALSE(store::ReasonOf(static_cast<ErrorKind>(255)).has_value());
}

// A box or a run that reports several errors takes the most severe of them.
TEST(ErrorKindTableTest, SeveralErrorsTakeTheWorstOfThem) {
    const Error incomplete = store::MakeError("a.iso", "is not complete", Reason::Incomplete);
    const Error busy = MakeError("b.iso", "is locked", ErrorKind::Busy);
    EXPECT_EQ(cli::FailedIfAny(std::vector<Error>{}), ExitCode::Ok);
    EXPECT_EQ(cli::FailedIfAny(std::vector<Error>{incomplete}), ExitCode::Failed);
    EXPECT_EQ(cli::FailedIfAny(std::vector<Error>{incomplete, busy}), ExitCode::Failed);
    EXPECT_EQ(app::IconFor(std::vector<Error>{}), MessageIcon::Information);
    EXPECT_EQ(app::IconFor(std::vector<Error>{incomplete}), MessageIcon::Warning);
    EXPECT_EQ(app::IconFor(std::vector<Error>{incomplete, busy}), MessageIcon::Critical);
    EXPECT_EQ(app::IconFor(std::vector<Error>{busy, incomplete}), MessageIcon::Critical);
}

}  // namespace
}  // namespace tessaly
