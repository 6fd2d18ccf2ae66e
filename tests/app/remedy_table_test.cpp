// Every remedy the store returns, in the words of each front end: the command line names its own
// commands, the window its buttons and the repair it offers, never a command to type.
#include <gtest/gtest.h>

#include <QString>

#include <set>
#include <string>

#include "app/error_text.h"
#include "cli/remedy_words.h"
#include "platform/result.h"
#include "store/reason.h"
#include "store/remedy.h"

namespace tessaly {
namespace {

using store::Remedy;

struct Row {
    Remedy remedy;
    const char* cli;
    const char* window;
};

const Row kRows[] = {
    {Remedy::None, "", ""},
    {Remedy::FixRemovesIt, "`check --fix` removes it",
     "the repair that the window offers when the device is plugged in again removes it"},
    {Remedy::FixOrSortRemovesIt, "`check --fix` or the next sort removes it", "Sort removes it"},
    {Remedy::FixOrSortMovesItBack, "`check --fix` or the next sort moves it back",
     "Sort puts it back"},
    {Remedy::FixOrSortMovesThemBack,
     "`check --fix` or the next sort moves them back into the store",
     "Sort puts them back into the store"},
    {Remedy::SortOrFixMovesThemBack,
     "`tessaly-cli sort`, or `tessaly-cli check --fix`, moves them back",
     "Sort puts them back into the store"},
    {Remedy::FixOrTransferCompletesIt, "`check --fix` or the next transfer of it completes it",
     "transferring it again completes the transfer"},
    {Remedy::FixOrTransferCompletesThem,
     "`tessaly-cli check --fix` or the next transfer of it completes them",
     "transferring it again completes the transfer"},
    {Remedy::FixOrTransferPutsItInPlace,
     "`tessaly-cli check --fix` or the next transfer of it puts it in place",
     "transferring it again puts it in place"},
    {Remedy::FixOrTransferFinishesRemovingIt,
     "`check --fix` or the next transfer of it finishes removing it",
     "transferring it again finishes removing it"},
    {Remedy::TransferContinuesOrDiscardRemovesIt,
     "put the same file again to continue, or check --fix --discard to remove it",
     "transferring the same file again continues the transfer; deleting it removes it"},
    {Remedy::RestartOrDiscardRemovesIt,
     "`put --restart` starts over, or `check --fix --discard` removes it",
     "transferring it again and not continuing starts over; deleting it removes it"},
};

TEST(RemedyTableTest, EachFrontEndWordsEachRemedy) {
    std::set<Remedy> worded;
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.cli);
        worded.insert(row.remedy);
        EXPECT_EQ(cli::RemedyWords(row.remedy), row.cli);
        EXPECT_EQ(app::RemedyText(row.remedy).toStdString(), row.window);
        // A desktop user is never told to type a command.
        const QString window = app::RemedyText(row.remedy);
        for (const char* command : {"`", "--fix", "tessaly-cli", "check "}) {
            EXPECT_FALSE(window.contains(QLatin1String(command))) << command;
        }
    }
    // No remedy is left without words.
    for (Remedy remedy : store::AllRemedies) {
        EXPECT_TRUE(worded.contains(remedy)) << static_cast<int>(remedy);
    }
}

// The remedy follows the store's text; a text without one stays as it is.
TEST(RemedyTableTest, TheRemedyFollowsTheText) {
    EXPECT_EQ(cli::WithRemedy("a lock file", Remedy::FixRemovesIt),
              "a lock file; `check --fix` removes it");
    EXPECT_EQ(cli::WithRemedy("a lock file", Remedy::None), "a lock file");
    EXPECT_EQ(app::WithRemedy("x.is1 was left there", Remedy::FixOrSortMovesItBack),
              QStringLiteral("x.is1 was left there; Sort puts it back"));
    EXPECT_EQ(app::WithRemedy("a lock file", Remedy::None), QStringLiteral("a lock file"));
}

// An error carries its remedy by its kind: a transfer refused for files an interrupted sort left
// away names a sort, in each front end's words; other errors name none.
TEST(RemedyTableTest, ErrorsTakeTheirRemedyFromTheirKind) {
    const Error stranded = store::MakeError("x.iso", "files wait away", store::Reason::Stranded);
    EXPECT_EQ(store::RemedyOf(stranded.kind), Remedy::SortOrFixMovesThemBack);
    EXPECT_EQ(app::ErrorText(stranded).toStdString(),
              stranded.Message() + "; Sort puts them back into the store");
    const Error other = store::MakeError("x.iso", "too large", store::Reason::TooLarge);
    EXPECT_EQ(store::RemedyOf(other.kind), Remedy::None);
    EXPECT_EQ(app::ErrorText(other).toStdString(), other.Message());
    EXPECT_EQ(store::RemedyOf(ErrorKind::NotFound), Remedy::None);
}

}  // namespace
}  // namespace tessaly
