#include "result.h"

namespace tessaly {

std::string Error::Message() const {
    std::string reason = code ? code.message() : detail;
    if (code && !detail.empty()) {
        reason = detail + ": " + reason;
    }
    if (path.empty()) {
        return reason;
    }
    return path + ": " + reason;
}

}  // namespace tessaly
