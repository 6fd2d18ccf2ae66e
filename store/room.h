#pragma once

#include <cstdint>
#include <optional>

// Whether a volume takes the bytes of a run, from what it reports of its free space. The store
// decides it; each front end says it in its own words and decides what to do where the volume
// reports nothing.
namespace tessaly::store {

enum class Room {
    Enough,      // the free space reported is at least the room needed
    TooLittle,   // less is free than the run needs
    Unreported,  // the volume does not report its free space (some FUSE mounts), or failed to
};

constexpr Room RoomFor(std::uint64_t needed, std::optional<std::uint64_t> freeBytes) {
    if (!freeBytes) {
        return Room::Unreported;
    }
    return *freeBytes >= needed ? Room::Enough : Room::TooLittle;
}

}  // namespace tessaly::store
