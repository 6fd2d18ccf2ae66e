/*
 * Looks up the SHA-256 listed beside a source and hashes the source only when there is one, then
 * turns the outcome into one verdict.
 */
#include "store/published_check.h"

#include <utility>

namespace tessaly::store {

PublishedCheck CheckPublishedChecksum(const std::filesystem::path& source,
                                      const std::atomic<bool>* stop, HashObserver& observer) {
    PublishedCheck check;
    auto found = FindPublishedChecksum(source);
    if (!found) {
        check.verdict = PublishedVerdict::Unreadable;
        check.error = found.error();
        return check;
    }
    // The lookup worked but nothing lists the source: the verdict keeps its default, Unlisted.
    if (!found.value()) {
        return check;
    }
    // Stored before the hashing, so Stopped and NotRead results carry the listed line too.
    check.published = std::move(found.value());
    HashResult hashed =
        HashFiles({source}, platform::DigestAlgorithm::Sha256, false, stop, observer);
    switch (hashed.outcome) {
        case HashOutcome::Done:
            break;
        case HashOutcome::Stopped:
            check.verdict = PublishedVerdict::Stopped;
            return check;
        case HashOutcome::Failed:
        // Without a full digest there is nothing to compare, so this is not Damaged.
        case HashOutcome::Incomplete:
            check.verdict = PublishedVerdict::NotRead;
            check.error = std::move(hashed.error);
            return check;
    }
    check.hex = std::move(hashed.hex);
    check.verdict =
        check.hex == check.published->hex ? PublishedVerdict::Matches : PublishedVerdict::Damaged;
    return check;
}

}  // namespace tessaly::store
