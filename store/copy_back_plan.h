#pragma once

// What a copy-back of images by name needs, decided before anything is written: each image as
// the status rule describes it, or why it cannot be described; which of them are copied (the
// complete ones: the others are left out and said); and the room those take where they go. The
// window and the command line both plan their copy-backs here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/image_status.h"
#include "store/room.h"

namespace tessaly::store {

class Store;

struct PlannedImage {
    std::string name;
    std::optional<ImageInfo> image;  // nothing: no image of this name, or an error
    std::optional<Error> error;      // the store could not be read for it
    // Only a complete image is copied: the join reads exactly the chain the status rule gives.
    bool Copied() const { return image && image->status == ImageStatus::Complete; }
};

struct CopyBackPlan {
    std::vector<PlannedImage> images;
    // The sizes of the images that are copied: those left out need no room.
    std::uint64_t roomNeeded = 0;

    // Whether a target volume with `freeBytes` free takes the run; one that does not report its
    // free space has no room to offer.
    bool FitsIn(std::optional<std::uint64_t> freeBytes) const {
        return RoomIn(freeBytes) == Room::Enough;
    }
    Room RoomIn(std::optional<std::uint64_t> freeBytes) const {
        return RoomFor(roomNeeded, freeBytes);
    }
};

// The plan for these image names, in their order, each described as the store holds it now and
// found as the volume opens it (see FindImageNamed); a name that finds an image already planned
// under another spelling is left out.
CopyBackPlan PlanCopyBack(const Store& store, const std::vector<std::string>& names);

}  // namespace tessaly::store
