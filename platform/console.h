#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

// The program's arguments and its text streams, as UTF-8 on every platform.
namespace tessaly::platform {

// The arguments as UTF-8 text, the program's name first. Windows hands main() its arguments in
// the ANSI code page, which loses every character outside it, so there they are read from the
// UTF-16 command line instead; elsewhere they are argv as given.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes a console show UTF-8 output correctly and lets it interpret the progress line's escape
// sequences; the console's own settings come back when the program ends. Nothing changes for
// output that goes to a file or a pipe: it stays UTF-8 bytes.
void PrepareConsole();

// Writes UTF-8 text to stdout or stderr: as UTF-16 characters when the stream is a console, as
// the bytes themselves otherwise. True when everything was written.
bool WriteText(std::FILE* stream, std::string_view text);

}  // namespace tessaly::platform
