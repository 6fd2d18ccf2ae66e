#include "interrupt.h"

#include <csignal>

namespace tessaly::cli {
namespace {

std::atomic<bool> stopFlag{false};
// A signal handler may only touch lock-free atomics.
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void OnStopSignal(int) {
    stopFlag.store(true);
}

}  // namespace

const std::atomic<bool>& StopFlag() {
    return stopFlag;
}

bool StopRequested() {
    return stopFlag.load();
}

void InstallStopHandlers() {
    // std::signal keeps the handler installed and restarts interrupted system calls on glibc, so
    // a write in progress completes and the copy loop sees the flag before its next block.
    std::signal(SIGINT, OnStopSignal);
    std::signal(SIGTERM, OnStopSignal);
}

}  // namespace tessaly::cli
