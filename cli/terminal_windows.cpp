#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "naming.h"
#include "terminal.h"

namespace tessaly::cli {

bool StdinIsTerminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

Answer AskYesNo(std::string_view question, const std::atomic<bool>& stop) {
    std::fwrite(question.data(), 1, question.size(), stderr);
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
        return Answer::No;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    std::string answer = store::LowerAZ(line);
    return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

}  // namespace tessaly::cli
