#pragma once

#include <string_view>

#include "platform/result.h"

// Where the CLI's words go: results and messages to stdout, errors and notes to stderr.
namespace tessaly::cli {

// Control characters in a line (from a name) are shown escaped: "\n", "\t", "\r", "\x1b".
void Say(std::string_view line);
// Text printed exactly as given, for output that is already escaped (JSON).
void SayVerbatim(std::string_view text);
void Complain(std::string_view line);
void Complain(const Error& error);
void Note(std::string_view line);

}  // namespace tessaly::cli
