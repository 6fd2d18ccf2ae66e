#pragma once

#include <string_view>

#include "result.h"

// Where the CLI's words go: results and messages to stdout, errors and notes to stderr.
namespace tessaly::cli {

void Say(std::string_view line);
void Complain(std::string_view line);
void Complain(const Error& error);
void Note(std::string_view line);

}  // namespace tessaly::cli
