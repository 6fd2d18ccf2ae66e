#include "store/reason.h"

namespace tessaly::store {

std::optional<Reason> ReasonOf(ErrorKind kind) {
    const auto reason = static_cast<Reason>(kind);
    // Every reason is named, so that a new one cannot be left out.
    switch (reason) {
        case Reason::TooLarge:
        case Reason::Collision:
        case Reason::Stranded:
        case Reason::SameFile:
        case Reason::ShortSource:
        case Reason::ChangedSource:
        case Reason::Incomplete:
        case Reason::NoImage:
        case Reason::Malformed:
        case Reason::Resume:
            return reason;
    }
    return std::nullopt;
}

}  // namespace tessaly::store
