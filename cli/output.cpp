#include "output.h"

#include <cstdio>

namespace tessaly::cli {
namespace {

void WriteLine(std::FILE* out, std::string_view prefix, std::string_view line) {
    // An empty view may carry no pointer at all, which fwrite must never be given.
    if (!prefix.empty()) {
        std::fwrite(prefix.data(), 1, prefix.size(), out);
    }
    if (!line.empty()) {
        std::fwrite(line.data(), 1, line.size(), out);
    }
    std::fputc('\n', out);
    std::fflush(out);
}

}  // namespace

void Say(std::string_view line) {
    WriteLine(stdout, {}, line);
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
