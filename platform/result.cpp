/*
 * Sorts system error codes into the few kinds that callers decide by, and builds the text shown
 * for an error. A code without a branch of its own becomes Other, and NotAFile is not among the
 * results, so it has to be set by whoever creates the error.
 */
#include "platform/result.h"

namespace tessaly {

ErrorKind KindOf(std::error_code code) {
    if (!code) {
        return ErrorKind::Other;
    }
    // The portable conditions: both POSIX errno values and Windows error codes map onto them.
    const std::error_condition condition = code.default_error_condition();
    if (condition == std::errc::no_such_file_or_directory) {
        return ErrorKind::NotFound;
    }
    // A file over its file system's size limit counts as NoSpace even when the volume still has
    // free blocks.
    if (condition == std::errc::no_space_on_device || condition == std::errc::file_too_large) {
        return ErrorKind::NoSpace;
    }
    if (condition == std::errc::read_only_file_system) {
        return ErrorKind::ReadOnly;
    }
    if (condition == std::errc::permission_denied ||
        condition == std::errc::operation_not_permitted) {
        return ErrorKind::Denied;
    }
    if (condition == std::errc::device_or_resource_busy) {
        return ErrorKind::Busy;
    }
    if (condition == std::errc::is_a_directory) {
        return ErrorKind::IsAFolder;
    }
    if (condition == std::errc::not_a_directory) {
        return ErrorKind::NotAFolder;
    }
    if (condition == std::errc::file_exists) {
        return ErrorKind::Exists;
    }
    if (condition == std::errc::not_enough_memory) {
        return ErrorKind::NoMemory;
    }
    if (condition == std::errc::invalid_argument) {
        return ErrorKind::Invalid;
    }
    if (condition == std::errc::io_error) {
        return ErrorKind::Io;
    }
    return ErrorKind::Other;
}

// With path "a.txt", detail "open" and a code, the text is "a.txt: open: " and the system's words;
// empty parts drop out with their colon.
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
