#include "cli/interrupt.h"

#include <signal.h>

namespace tessaly::cli {
namespace {

std::atomic<bool> stopFlag{false};
// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
    stopFlag.store(true);
}

// SA_RESTART: a system call that the signal interrupts goes on, so a write in progress completes
// and the copy loop sees the flag before its next block.
void Handle(int signal) {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

bool StartedIgnored(int signal) {
    struct sigaction current {};
    return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

}  // namespace

const std::atomic<bool>& StopFlag() {
    return stopFlag;
}

void InstallStopHandlers() {
    Handle(SIGINT);
    Handle(SIGTERM);
    // `nohup tessaly-cli put …` asks for the transfer to outlive the terminal.
    if (!StartedIgnored(SIGHUP)) {
        Handle(SIGHUP);
    }
    // Past the size limit a write then fails with EFBIG instead of killing the process, so the
    // writer removes what it wrote and the failure is reported with the file's name.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

}  // namespace tessaly::cli
