#pragma once

#include <optional>
#include <string>

#include "platform/result.h"

namespace tessaly::store {

// Why the store refused or failed in its own terms, beside the system's kinds of
// platform/result.h. An Error carries one or the other as its kind.
enum class Reason : std::uint8_t {
    TooLarge = static_cast<std::uint8_t>(ErrorKind::FirstOwnReason),  // above MaxImageSize
    Collision,      // the image's names clash with what the store holds
    Stranded,       // files of the name wait in the temporary folder of an interrupted sort
    SameFile,       // a file would be copied onto itself
    ShortSource,    // a file ended before its measured size
    ChangedSource,  // a file changed while it was being copied or read
    Incomplete,     // the status rule does not call the image complete
    NoImage,        // the store holds no image of the name, or the name cannot name one
    Malformed,      // a file of the program's own names that it never writes so
    Resume,         // an interrupted transfer of the name, of another source, is on the device
};

constexpr ErrorKind KindOfReason(Reason reason) {
    return static_cast<ErrorKind>(reason);
}

constexpr bool operator==(ErrorKind kind, Reason reason) {
    return kind == KindOfReason(reason);
}

// The store's reason that the kind stands for; nothing for a system kind.
std::optional<Reason> ReasonOf(ErrorKind kind);

using tessaly::MakeError;

inline Error MakeError(std::string path, std::string detail, Reason reason) {
    return tessaly::MakeError(std::move(path), std::move(detail), KindOfReason(reason));
}

}  // namespace tessaly::store
