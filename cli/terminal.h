#pragma once

#include <atomic>
#include <string_view>

// What the CLI needs to know about the terminal, one .cpp per platform.
namespace tessaly::cli {

bool StdinIsTerminal();
bool StderrIsTerminal();

enum class Answer { Yes, No, Interrupted, Unreadable };

// Asks a yes/no question on stderr and reads one line of stdin: "y" or "yes" in any letter case
// is Yes, anything else (an empty line, the end of input) is No. A stop request while waiting
// gives Interrupted; input that cannot be read (an I/O error) gives Unreadable, no answer at all.
Answer AskYesNo(std::string_view question, const std::atomic<bool>& stop);

}  // namespace tessaly::cli
