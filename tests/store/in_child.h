#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace tessaly::store::test_support {

// Runs body in a child process, which ends with its result, and returns the child's wait status:
// a body that kills itself (a run cut short at a chosen point) shows as signalled.
inline int InChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

}  // namespace tessaly::store::test_support
