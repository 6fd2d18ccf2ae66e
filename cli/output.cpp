#include "cli/output.h"

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>

#include "cli/remedy_words.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace tessaly::cli {
namespace {

// Length of the valid UTF-8 sequence at the start of the text, or 0 when its first byte does not
// begin one (a stray continuation byte, an overlong or cut-off sequence, a surrogate).
std::size_t Utf8SequenceLength(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = byte(0);
    std::size_t length = first < 0x80                     ? 1
                         : first >= 0xC2 && first <= 0xDF ? 2
                         : first >= 0xE0 && first <= 0xEF ? 3
                         : first >= 0xF0 && first <= 0xF4 ? 4
                                                          : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    codePoint = length == 1 ? first : first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    const bool overlong =
        (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    const bool outside = (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF;
    return overlong || outside ? 0 : length;
}

// A name may hold any byte but "/" and NUL; a newline, an escape sequence or a C1 control (raw, or
// encoded as UTF-8, which some terminals obey as well) in one must not break a line apart or drive
// the terminal. Bytes that are not UTF-8 show as \xNN.
std::string Escaped(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    while (!line.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8SequenceLength(line, codePoint);
        char hex[12];
        if (length == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(line[0]));
            text += hex;
            line.remove_prefix(1);
            continue;
        }
        if (codePoint == '\n') {
            text += "\\n";
        } else if (codePoint == '\t') {
            text += "\\t";
        } else if (codePoint == '\r') {
            text += "\\r";
        } else if (codePoint < 0x20 || codePoint == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(codePoint));
            text += hex;
        } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
            std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(codePoint));
            text += hex;
        } else {
            text.append(line.substr(0, length));
        }
        line.remove_prefix(length);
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
    if (DeviceGone()) {
        if (!std::exchange(saidGone_, true)) {
            const std::string root = platform::Utf8FromPath(device_->root);
            Write(true, "tessaly-cli: " +
                            Escaped("the device was removed (or is no longer mounted at " + root +
                                    ") before the command ended; what it had not finished is "
                                    "left as it was. Plug it in again: `tessaly-cli check " +
                                    root + "` says what was left, and `--fix` mends it" +
                                    (afterReplug_.empty() ? "" : " (" + afterReplug_ + ")")) +
                            "\n");
        }
        return;
    }
    Write(true, "tessaly-cli: " + Escaped(line) + "\n");
}

void Output::WatchDevice(const std::filesystem::path& root, std::string afterReplug) {
    device_ = platform::MarkDevice(root);
    afterReplug_ = std::move(afterReplug);
    saidGone_ = false;
}

bool Output::DeviceGone() const {
    return device_ && platform::DeviceGone(*device_);
}

void Output::Complain(const Error& error) {
    Complain(WithRemedy(error.Message(), store::RemedyOf(error.kind)));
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
