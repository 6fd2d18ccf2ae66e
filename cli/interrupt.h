#pragma once

#include <atomic>

// SIGINT, SIGTERM and SIGHUP (on Windows: Ctrl-C, Ctrl-Break and closing the console) become a
// stop request that long operations test between blocks.
namespace tessaly::cli {

// The flag that the signal handlers set; main() hands it to the commands as their stop flag.
const std::atomic<bool>& StopFlag();

// Installs the handlers. They only set the flag, so the operation in progress can remove its
// partial image before the program exits. A SIGHUP that the program was started with ignored
// (nohup) stays ignored. SIGXFSZ is ignored, so a file size limit (ulimit -f) makes the write
// fail with EFBIG and the operation reports it and cleans up instead of dying half-way.
void InstallStopHandlers();

}  // namespace tessaly::cli
