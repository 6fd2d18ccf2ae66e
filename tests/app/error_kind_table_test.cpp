// Every kind of error against what the two front ends make of it: the command line's exit status
// and the window's message-box icon. Scripts rely on the first, people on the second.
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
    ExitCode exit;
    MessageIcon icon;
};

// A warning only where the device does not hold the image as asked and nothing was touched;
// whatever else ends an operation, the store's refusals included, is a failure.
const Row kRows[] = {
    {ErrorKind::Other, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::NotFound, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::NoSpace, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::ReadOnly, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::Denied, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::Busy, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::NotAFile, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::IsAFolder, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::NotAFolder, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::Exists, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::NoMemory, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::Invalid, ExitCode::Failed, MessageIcon::Critical},
    {ErrorKind::Io, ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::TooLarge), ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::Collision), ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::Stranded), ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::SameFile), ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::ShortSource), ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::ChangedSource), ExitCode::Failed, MessageIcon::Critical},
    {KindOfReason(Reason::Incomplete), ExitCode::Failed, MessageIcon::Warning},
    {KindOfReason(Reason::NoImage), ExitCode::Failed, MessageIcon::Warning},
    {KindOfReason(Reason::Malformed), ExitCode::Failed, MessageIcon::Critical},
};

std::string Label(ErrorKind kind) {
    return "kind " + std::to_string(static_cast<int>(kind));
}

TEST(ErrorKindTableTest, EachKindHasItsExitStatusAndIcon) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(Label(row.kind));
        EXPECT_EQ(cli::ExitCodeOf(row.kind), row.exit);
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
    EXPECT_EQ(cli::ExitCodeOf(std::vector<Error>{}), ExitCode::Ok);
    EXPECT_EQ(cli::ExitCodeOf(std::vector<Error>{incomplete, busy}), ExitCode::Failed);
    EXPECT_EQ(app::IconFor(std::vector<Error>{}), MessageIcon::Information);
    EXPECT_EQ(app::IconFor(std::vector<Error>{incomplete}), MessageIcon::Warning);
    EXPECT_EQ(app::IconFor(std::vector<Error>{incomplete, busy}), MessageIcon::Critical);
    EXPECT_EQ(app::IconFor(std::vector<Error>{busy, incomplete}), MessageIcon::Critical);
}

}  // namespace
}  // namespace tessaly
