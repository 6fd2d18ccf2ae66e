#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "cli/terminal.h"
#include "platform/console.h"
#include "store/naming.h"

namespace tessaly::cli {

bool StdinIsTerminal() {
    return ::isatty(STDIN_FILENO) == 1;
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

Answer AskYesNo(std::string_view question, const std::atomic<bool>& stop) {
    platform::WriteText(stderr, question);
    std::fflush(stderr);
    std::string line;
    for (;;) {
        // poll is never restarted after a signal, so Ctrl-C ends the wait even though the other
        // system calls of the program are restarted.
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&input, 1, -1);
        if (stop.load()) {
            std::fputc('\n', stderr);
            return Answer::Interrupted;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Answer::Unreadable;
        }
        char c = 0;
        ssize_t n = ::read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            // What was typed did not reach the program: no answer, not a No.
            return Answer::Unreadable;
        }
        if (n == 0 || c == '\n') {
            break;
        }
        line.push_back(c);
    }
    std::string answer = store::LowerAZ(line);
    return answer == "y" || answer == "yes" ? Answer::Yes : Answer::No;
}

}  // namespace tessaly::cli
