#include "platform/console.h"

namespace tessaly::platform {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void PrepareConsole() {}

bool WriteText(std::FILE* stream, std::string_view text) {
    // An empty view may carry no pointer at all, which fwrite must never be given.
    return text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace tessaly::platform
