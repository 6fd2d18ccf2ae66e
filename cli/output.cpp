/*
 * Turns a command's lines into text for stdout and stderr, or for two streams. Say, Complain and
 * Note escape their line and add the newline, then pass it to the Write of the derived class.
 * Complain first asks whether the watched device has gone, and if so gives one message about that
 * in place of its line. Each Write reports lost results through LoseResults, so the caller can ask
 * about them at the end.
 */
#include "cli/output.h"

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <system_error>
#include <utility>

#include "cli/remedy_words.h"
#include "platform/console.h"
#include "platform/paths.h"
#include "store/utf8.h"

namespace tessaly::cli {
namespace {

// A name may hold any byte but "/" and NUL; a newline, an escape sequence or a C1 control (raw, or
// encoded as UTF-8, which some terminals obey as well) in one must not break a line apart or drive
// the terminal. Bytes that are not UTF-8 show as \xNN.
std::string Escaped(std::string_view line) {
    std::string text;
    text.reserve(line.size());
    while (!line.empty()) {
        char32_t codePoint = 0;
        // A length of 0 means the front of the line is no valid sequence. One byte is then taken
        // off and decoding resumes at the next: the bytes FF 41 become \xff and A.
        const std::size_t length = store::Utf8SequenceLength(line, codePoint);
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
    // The newline is added after escaping, or it would itself be shown as \n.
    Write(false, Escaped(line) + "\n");
}

void Output::SayVerbatim(std::string_view text) {
    Write(false, std::string(text) + "\n");
}

void Output::Complain(std::string_view line) {
    if (DeviceGone()) {
        // Later complaints are dropped until WatchDevice resets the flag.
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
    // With no device watched this is false, so complaints pass unchanged.
    return device_ && platform::DeviceGone(*device_);
}

void Output::Complain(const Error& error) {
    // Goes through the other overload, so an error is also replaced once the device has gone.
    Complain(WithRemedy(error.Message(), store::RemedyOf(error.kind)));
}

void Output::Note(std::string_view line) {
    // Unlike a complaint, a note is still printed after the device has gone.
    Write(true, "tessaly-cli: note: " + Escaped(line) + "\n");
}

void Output::LoseResults(Error error) {
    if (!resultsLost_) {
        resultsLost_ = std::move(error);
    }
}

void ProcessOutput::Write(bool toErr, std::string_view text) {
    std::FILE* stream = toErr ? stderr : stdout;
    // Cleared so that a value left by an earlier call is not taken for the reason of this write.
    errno = 0;
    const bool written = platform::WriteText(stream, text);
    // Buffered text may fail only when it is flushed, so a full disk shows up here. Failures on
    // stderr are not recorded.
    const bool flushed = std::fflush(stream) == 0;
    if (!toErr && (!written || !flushed || std::ferror(stream) != 0)) {
        // EIO stands in when the failure left no errno, as when only the stream's error mark is
        // set.
        const int reason = errno != 0 ? errno : EIO;
        LoseResults(MakeError("standard output", std::error_code(reason, std::generic_category())));
    }
}

void StreamOutput::Write(bool toErr, std::string_view text) {
    std::ostream& stream = toErr ? err_ : out_;
    stream << text << std::flush;
    if (!toErr && !stream) {
        LoseResults(MakeError("standard output", "the results could not be written"));
    }
}

}  // namespace tessaly::cli
