#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/terminal.h"
#include "platform/console.h"
#include "store/naming.h"

namespace tessaly::cli {

namespace {

// A console, not any character device: _isatty() also says yes for NUL and serial ports.
bool IsConsole(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

bool StdinIsTerminal() {
    return IsConsole(stdin);
}

bool StderrIsTerminal() {
    return IsConsole(stderr);
}

Answer AskYesNo(std::string_view question, const std::atomic<bool>& stop) {
    platform::WriteText(stderr, question);
    std::fflush(stderr);
    std::string line;
    bool got = static_cast<bool>(std::getline(std::cin, line));
    // Ctrl-C ends the console read as an end of input and runs the handler on a thread of its
    // own, which may set the flag a moment later: an end of input waits briefly for it.
    for (int i = 0; !got && i < 20 && !stop.load(); ++i) {
        ::Sleep(10);
    }
    if (stop.load()) {
        return Answer::Interrupted;
    }
    if (!got) {
        return std::cin.bad() ? Answer::Unreadable : Answer::No;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::string answer = store::LowerAZ(line);
    return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

}  // namespace tessaly::cli
