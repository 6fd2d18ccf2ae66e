#pragma once

#include <memory>
#include <string_view>

#include "platform/desktop.h"

namespace tessaly::cli {

// Holds off sleep for as long as the returned block lives. Where the system offers no way, the
// work goes on and the log gets one line about it, once per run.
std::unique_ptr<platform::SleepBlock> KeepAwake(std::string_view why);

}  // namespace tessaly::cli
