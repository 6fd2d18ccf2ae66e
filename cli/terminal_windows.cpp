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
    // Ctrl-C ends the console read and runs the handler on another thread.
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
