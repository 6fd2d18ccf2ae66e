/*
 * Builds the images, the interrupted runs and the leftovers from a single list of folder entries,
 * which each step shares in turn.
 */
#include <string>
#include <utility>
#include <vector>

#include "store/image_status.h"
#include "store/internal/leftovers.h"
#include "store/internal/store_entries.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/store_reading.h"

namespace tessaly::store {

StoreReading ReadStore(const std::filesystem::path& storeFolder, std::uint64_t partSize) {
    const bool ignoreCase = StoreIgnoresCase(storeFolder);
    auto entries = ReadStoreEntries(storeFolder);
    // Without entries nothing else can be worked out, so the error stands in for the images and
    // both lists stay empty.
    if (!entries) {
        return {entries.error(), {}, {}};
    }
    std::vector<std::string> unattached;
    const std::vector<StoredImage> images =
        GroupStoreEntries(storeFolder, entries.value(), ignoreCase, &unattached);
    StoreReading reading{DescribeImages(images, storeFolder, partSize), {}, {}};
    reading.interrupted = InterruptedRuns(storeFolder, entries.value(), partSize);
    // Has to come last: it takes the entries by move, and needs unattached as the grouping filled
    // it.
    reading.leftovers =
        FindLeftoversIn(storeFolder, std::move(entries.value()), unattached, partSize);
    return reading;
}

}  // namespace tessaly::store
