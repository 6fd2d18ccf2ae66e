#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "store/reorder.h"

// A reorder killed half-way, as a power cut or `kill -9` leaves it: run in a child process that
// SIGKILLs itself right after a given rename, so nothing of the reorder's own clean-up runs.
namespace tessaly::test {

// Runs ReorderStore(store, names) in a forked child that ends by SIGKILL right after its
// renames-th rename (moving out counts first, then moving back). Returns how the child ended:
// 128 + the signal, its exit status when it was not killed, -1 when it could not be started.
inline int KillReorderAfter(const std::filesystem::path& store,
                            const std::vector<std::string>& names, std::size_t renames) {
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        store::ReorderHooks hooks;
        hooks.afterRename = [renames](std::size_t done) {
            if (done == renames) {
                ::raise(SIGKILL);
            }
        };
        store::ReorderStore(store, names, nullptr, hooks);
        ::_exit(0);  // never the parent's clean-up (temporary folders, mounts)
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// The names that such a kill leaves in the temporary folder: the first `renames` names while
// moving out, then those not yet moved back.
inline std::set<std::string> StrandedAfter(const std::vector<std::string>& names,
                                           std::size_t renames) {
    if (renames <= names.size()) {
        return {names.begin(), names.begin() + static_cast<std::ptrdiff_t>(renames)};
    }
    const std::size_t back = std::min(renames - names.size(), names.size());
    return {names.begin() + static_cast<std::ptrdiff_t>(back), names.end()};
}

}  // namespace tessaly::test
