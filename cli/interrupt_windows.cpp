#include "cli/interrupt.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tessaly::cli {
namespace {

std::atomic<bool> stopFlag{false};

// Runs on a thread of its own that the system starts for each console event.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            stopFlag.store(true);
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process as soon as this returns (or after its few seconds of
            // grace), so the handler waits here while the operation removes its partial files
            // and the program exits, which ends this thread too.
            stopFlag.store(true);
            ::Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

const std::atomic<bool>& StopFlag() {
    return stopFlag;
}

void InstallStopHandlers() {
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace tessaly::cli
