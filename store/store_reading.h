#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/result.h"
#include "store/check.h"
#include "store/image_status.h"
#include "store/interrupted.h"

namespace tessaly::store {

// What a view of the store shows of it: the images in directory order with their statuses, and
// what interrupted runs left.
struct StoreReading {
    Result<std::vector<ImageInfo>> images;
    std::vector<Finding> leftovers;  // only read when the images were
    // Transfers cut short and kept to be continued (see InterruptedRuns), with the images.
    std::vector<InterruptedRun> interrupted;
};

// ListStore and DescribeImages, and FindLeftovers, from one reading of the store folder: the
// images and the leftovers are of the same moment, and a folder of many entries is read once
// instead of twice. The leftovers are FindLeftovers' findings of that reading.
StoreReading ReadStore(const std::filesystem::path& storeFolder, std::uint64_t partSize);

}  // namespace tessaly::store
