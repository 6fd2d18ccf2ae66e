/*
 * Takes a sleep block for the caller, who gets it even when it is not held.
 */
#include "cli/keep_awake.h"

#include <atomic>
#include <string>

namespace tessaly::cli {

std::unique_ptr<platform::SleepBlock> KeepAwake(std::string_view why) {
    static std::atomic<bool> logged{false};
    auto block = std::make_unique<platform::SleepBlock>(why);
    // The exchange stands last, so a held block does not use up the one log line.
    if (!block->Held() && !logged.exchange(true)) {
        platform::LogLine("tessaly-cli: sleep is not held off during the work: " +
                          block->Failure());
    }
    return block;
}

}  // namespace tessaly::cli
