#pragma once

// What a copy-back of images by name needs, decided before anything is written: each image as
// the status rule describes it, or why it cannot be described; which of them are copied (the
// complete ones: the others are left out and said); and the room those take where they go. The
// window and the command line both plan their copy-backs here.
#include <cstdint>
#include <filesystem>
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
    // An image that is not copied because its copy would be the file of the image of this name,
    // copied earlier in the same run: the target folder ignores letter case (see PlanTargets).
    std::optional<std::string> sameFileAs;
    // Only a complete image is copied: the join reads exactly the chain the status rule gives.
    bool Copied() const { return image && image->status == ImageStatus::Complete; }
    // A complete image whose copy has a file of its own in the target folder.
    bool Joined() const { return Copied() && !sameFileAs; }
    // Why an image that the store could be read for is not copied: there is no image of the
    // name, or it is not complete; in the join's words (JoinImage's Incomplete outcome).
    Error NotCopiedError() const;
};

struct CopyBackPlan {
    std::vector<PlannedImage> images;
    // The sizes of the images that are joined: those left out need no room.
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

// Where two complete images of the plan have names that differ only in the case of A to Z (a
// store that keeps case holds both) and the target folder ignores case (FolderIgnoresCase, asked
// only then), the later one is left out: its copy would replace the earlier one's under one name.
// An image that the plan holds twice (two names that a store ignoring case finds as one) is left
// out the second time likewise. Each image left out names the earlier one in sameFileAs, and
// needs no room.
void PlanTargets(CopyBackPlan& plan, const std::filesystem::path& targetFolder);

}  // namespace tessaly::store
