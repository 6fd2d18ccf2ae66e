#pragma once

#include <atomic>

// SIGINT and SIGTERM become a stop request that long operations test between blocks.
namespace tessaly::cli {

// The flag that the signal handlers set; pass it to the writer and the join as their stop flag.
const std::atomic<bool>& StopFlag();
bool StopRequested();

// Installs the handlers. They only set the flag, so the operation in progress can remove its
// partial image before the program exits.
void InstallStopHandlers();

}  // namespace tessaly::cli
