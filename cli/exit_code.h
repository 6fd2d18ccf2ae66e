#pragma once

#include <vector>

#include "platform/result.h"

// The exit status of every command; scripts rely on these numbers.
namespace tessaly::cli {

enum class ExitCode : int {
    Ok = 0,
    Failed = 1,         // an operation failed; the message names the file and the reason
    Usage = 2,          // bad arguments, or a device or folder that does not exist
    Problems = 3,       // check found something wrong in the store
    Interrupted = 130,  // SIGINT or SIGTERM; the image in progress was removed
};

// The worse of two outcomes: an interruption outranks a failure, a failure outranks success.
ExitCode Worse(ExitCode a, ExitCode b);

// Failed when there is any error, Ok for none. Whatever its kind, an error that ends a command
// fails it: the command was asked for properly and did not happen (usage errors and a stop have
// statuses of their own, set where they are found).
ExitCode FailedIfAny(const std::vector<Error>& errors);

inline int ToInt(ExitCode code) {
    return static_cast<int>(code);
}

}  // namespace tessaly::cli
