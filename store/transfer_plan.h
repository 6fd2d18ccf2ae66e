#pragma once

// What a transfer of a list of sources to the store needs, decided before anything is written:
// each source's stored name, size, number of stored files and whether it fits in a chain; the room
// the run needs on the device; and two sources that would be stored under one name. The window and
// the command line both plan their runs here, and word what it finds each in their own way.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"
#include "store/naming.h"
#include "store/room.h"

namespace tessaly::store {

struct PlannedSource {
    std::filesystem::path path;
    std::string name;            // the image's name in the store
    std::uint64_t size = 0;      // 0 when it could not be measured
    std::optional<Error> error;  // why it could not be measured
    int parts = 0;               // stored files, own file included
    bool tooLarge = false;       // more than a chain's names can hold: refused unwritten
    // Why the name is not one that every command takes for the image (see ImageNameFaultOf):
    // refused before anything of the run is written.
    ImageNameFault nameFault = ImageNameFault::None;
};

struct TransferPlan {
    std::vector<PlannedSource> sources;
    // The room the run asks of the device: the sizes of the sources it writes. One too large for
    // a chain is never written, whatever the room, so it asks none: freeing space for it would be
    // in vain, and each front end names it as too large instead.
    std::uint64_t roomNeeded = 0;
    // The size of every source, those too large included: what the run goes through.
    std::uint64_t totalSize = 0;
    // The first two sources, by their index, whose names FAT takes for one (the case of A to Z
    // ignored): the second would replace what the first stored.
    std::optional<std::pair<std::size_t, std::size_t>> sameName;

    // Whether a device with `freeBytes` takes the run; one that does not report its free space
    // has no room to offer. Free space equal to the room needed is enough.
    bool FitsIn(std::optional<std::uint64_t> freeBytes) const {
        return RoomIn(freeBytes) == Room::Enough;
    }
    Room RoomIn(std::optional<std::uint64_t> freeBytes) const {
        return RoomFor(roomNeeded, freeBytes);
    }
    // The first source whose name no command would take for its image, if any.
    const PlannedSource* Misnamed() const;
    // The first source that could not be measured, if any.
    const PlannedSource* Unmeasured() const;
    // The sources too large for a chain, in their order.
    std::vector<const PlannedSource*> TooLarge() const;
};

TransferPlan PlanTransfer(const std::vector<std::filesystem::path>& sources,
                          std::uint64_t partSize = PartSize);

}  // namespace tessaly::store
