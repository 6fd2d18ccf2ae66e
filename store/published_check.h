#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/result.h"
#include "store/checksum_file.h"
#include "store/hash.h"

// A source checked, before it is transferred, against the checksum file that its publisher put
// beside it. The store gives the verdict; each front end words it and decides what follows.
namespace tessaly::store {

enum class PublishedVerdict {
    Unlisted,    // no checksum file beside the source lists it: there is nothing to check
    Matches,     // the source's SHA-256 is the one listed
    Damaged,     // the source's SHA-256 differs from the one listed
    Unreadable,  // a checksum file is there but what it says cannot be taken (error says why)
    Stopped,     // the stop flag ended the reading of the source
    NotRead,     // the source could not be read whole (error says why)
};

struct PublishedCheck {
    PublishedVerdict verdict = PublishedVerdict::Unlisted;
    std::optional<PublishedChecksum> published;  // the line that lists the source, when one does
    std::string hex;                             // with Matches and Damaged: the source's SHA-256
    std::optional<Error> error;                  // with Unreadable and NotRead
};

// Looks for the source's SHA-256 beside it (see FindPublishedChecksum) and, only when a checksum
// file lists the source, reads the whole source (see HashFiles; the observer follows the reading)
// and compares the two. The verdict holds for the moment of the reading: a transfer of a source
// that matches compares again what it copies (Store::TransferOptions, expectedDigest set to
// published->hex, with a SHA-256 digest), before its commit.
PublishedCheck CheckPublishedChecksum(const std::filesystem::path& source,
                                      const std::atomic<bool>* stop, HashObserver& observer);

}  // namespace tessaly::store
