#include "cli/output.h"

#include <cstdio>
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

void WriteVerbatim(std::FILE* out, std::string_view prefix, std::string_view line) {
    std::string text;
    text.reserve(prefix.size() + line.size() + 1);
    text.append(prefix).append(line).push_back('\n');
    platform::WriteText(out, text);
    std::fflush(out);
}

void WriteLine(std::FILE* out, std::string_view prefix, std::string_view line) {
    WriteVerbatim(out, prefix, Escaped(line));
}

}  // namespace

void Say(std::string_view line) {
    WriteLine(stdout, {}, line);
}

void SayVerbatim(std::string_view text) {
    WriteVerbatim(stdout, {}, text);
}

void Complain(std::string_view line) {
    WriteLine(stderr, "tessaly-cli: ", line);
}

void Complain(const Error& error) {
    Complain(error.Message());
}

void Note(std::string_view line) {
    WriteLine(stderr, "tessaly-cli: note: ", line);
}

}  // namespace tessaly::cli
