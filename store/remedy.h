#pragma once

#include "platform/result.h"

// What puts right a problem that the store reports: a value beside the message, which each front
// end words in its own way (the command line names its commands, the window its buttons and the
// repair it offers). The store's messages say what is wrong; the remedy says what mends it.
namespace tessaly::store {

enum class Remedy {
    None,
    FixRemovesIt,                     // the repair removes it
    FixOrSortRemovesIt,               // the repair or the next sort removes it
    FixOrSortMovesItBack,             // the repair or the next sort moves it back
    FixOrSortMovesThemBack,           // the repair or the next sort moves them back into the store
    SortOrFixMovesThemBack,           // a sort or the repair moves them back (asked first)
    FixOrTransferCompletesIt,         // the repair or the next transfer of the image completes it
    FixOrTransferCompletesThem,       // ... completes them (its last steps)
    FixOrTransferPutsItInPlace,       // ... puts it in place
    FixOrTransferFinishesRemovingIt,  // ... finishes removing what was written for it
    TransferContinuesOrDiscardRemovesIt,  // the same source transferred again continues it; the
                                          // repair asked to discard such runs removes it
    RestartOrDiscardRemovesIt,  // a transfer asked to start over, or the repair asked to discard
                                // interrupted runs, removes it
};

// Every remedy, for tables that word each one.
inline constexpr Remedy AllRemedies[] = {
    Remedy::None,
    Remedy::FixRemovesIt,
    Remedy::FixOrSortRemovesIt,
    Remedy::FixOrSortMovesItBack,
    Remedy::FixOrSortMovesThemBack,
    Remedy::SortOrFixMovesThemBack,
    Remedy::FixOrTransferCompletesIt,
    Remedy::FixOrTransferCompletesThem,
    Remedy::FixOrTransferPutsItInPlace,
    Remedy::FixOrTransferFinishesRemovingIt,
    Remedy::TransferContinuesOrDiscardRemovesIt,
    Remedy::RestartOrDiscardRemovesIt,
};

// The remedy of an error the store returned, by its kind; None for most.
Remedy RemedyOf(ErrorKind kind);

}  // namespace tessaly::store
