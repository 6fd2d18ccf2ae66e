/*
 * Puts a store remedy into the words a command line user can act on, and joins those words to a
 * message. RemedyWords maps the enum to a phrase, and WithRemedy appends that phrase; put's
 * LeftWords uses the latter to close its messages on stopped and failed transfers.
 */
#include "cli/remedy_words.h"

namespace tessaly::cli {

std::string RemedyWords(store::Remedy remedy) {
    using store::Remedy;
    // There is no default case, so a compiler that warns about unhandled enumerators can point out
    // a remedy added without words. The return after the switch serves values outside the
    // enumerators.
    switch (remedy) {
        case Remedy::None:
            return {};
        case Remedy::FixRemovesIt:
            return "`check --fix` removes it";
        case Remedy::FixOrSortRemovesIt:
            return "`check --fix` or the next sort removes it";
        case Remedy::FixOrSortMovesItBack:
            return "`check --fix` or the next sort moves it back";
        case Remedy::FixOrSortMovesThemBack:
            return "`check --fix` or the next sort moves them back into the store";
        case Remedy::SortOrFixMovesThemBack:
            return "`tessaly-cli sort`, or `tessaly-cli check --fix`, moves them back";
        case Remedy::FixOrTransferCompletesIt:
            return "`check --fix` or the next transfer of it completes it";
        case Remedy::FixOrTransferCompletesThem:
            return "`tessaly-cli check --fix` or the next transfer of it completes them";
        case Remedy::FixOrTransferPutsItInPlace:
            return "`tessaly-cli check --fix` or the next transfer of it puts it in place";
        case Remedy::FixOrTransferFinishesRemovingIt:
            return "`check --fix` or the next transfer of it finishes removing it";
        case Remedy::TransferContinuesOrDiscardRemovesIt:
            return "put the same file again to continue, or check --fix --discard to remove it";
        case Remedy::RestartOrDiscardRemovesIt:
            return "`put --restart` starts over, or `check --fix --discard` removes it";
    }
    return {};
}

std::string WithRemedy(std::string text, store::Remedy remedy) {
    // Without this test a text with no remedy would end in a dangling "; ", because RemedyWords
    // gives an empty string for None.
    if (remedy != store::Remedy::None) {
        text += "; " + RemedyWords(remedy);
    }
    return text;
}

}  // namespace tessaly::cli
