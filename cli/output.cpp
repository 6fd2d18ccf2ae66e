#include "cli/output.h"

#include <cstdio>
#include <ostream>
#include <string>

#include "platform/console.h"

namespace tessaly::cli {
namespace {

// A name may hold any byte but "/" and NUL; a newline or an escape sequence in one must not
// break a line apart or drive the terminal.
std::string Escaped(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    for (char c : line) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            text.push_back(c);
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\r') {
            text += "\\r";
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            text += hex;
        }
    }
    return text;
}

}  // namespace

void Output::Say(std::string_view line) {
    Write(false, Escaped(line) + "\n");
}

void Output::SayVerbatim(std::string_view text) {
    Write(false, std::string(text) + "\n");
}

void Output::Complain(std::string_view line) {
    Write(true, "tessaly-cli: " + Escaped(line) + "\n");
}

void Output::Complain(const Error& error) {
    Complain(error.Message());
}

void Output::Note(std::string_view line) {
    Write(true, "tessaly-cli: note: " + Escaped(line) + "\n");
}

void ProcessOutput::Write(bool toErr, std::string_view text) {
    std::FILE* stream = toErr ? stderr : stdout;
    platform::WriteText(stream, text);
    std::fflush(stream);
}

void StreamOutput::Write(bool toErr, std::string_view text) {
    (toErr ? err_ : out_) << text << std::flush;
}

}  // namespace tessaly::cli
