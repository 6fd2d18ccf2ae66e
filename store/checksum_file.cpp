/*
 * Turns checksum text into entries, writes such lines, and finds the checksum published beside a
 * source. ReadChecksumFile bounds the input and hands it to ParseChecksums, which cuts it into
 * lines; ParseLine recognizes the tagged or plain form, and named lines of both end in EntryOf,
 * which undoes escapes. ParseChecksums then adds line numbers and settles repeated names, and
 * FindPublishedChecksum searches the outcome. ChecksumLine writes the plain form, so its escapes
 * and those Unescaped accepts must change together.
 */
#include "store/checksum_file.h"

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/reason.h"
#include "store/utf8.h"

namespace tessaly::store {
namespace {

using platform::DigestAlgorithm;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Gives digests one spelling, because they are compared as strings. Only A to F change; callers
// have passed the text through HexProblem first.
std::string Lower(std::string_view hex) {
    std::string lower(hex);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

// Why the text is not a checksum of the algorithm; empty when it is one.
std::string HexProblem(std::string_view hex, DigestAlgorithm algorithm) {
    // Two digits stand for one byte, so SHA-256 with its 32 bytes needs 64.
    const std::size_t digits = 2 * platform::DigestBytes(algorithm);
    // Characters are tested before the length, so a line of prose is reported as no hex rather
    // than as a checksum of the wrong length. Empty text passes this loop and fails on its length.
    for (char c : hex) {
        if (!IsHexDigit(c)) {
            return "the checksum holds characters that are no hex digits";
        }
    }
    if (hex.size() != digits) {
        return "the checksum has " + std::to_string(hex.size()) + " hex digits, and a " +
               std::string(platform::AlgorithmTitle(algorithm)) + " checksum has " +
               std::to_string(digits);
    }
    return {};
}

// The -1 for anything but a hex digit lets Unescaped test a digit and take its value in one call.
int HexValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// Undoes sha256sum's escapes, and the \xHH that ChecksumLine writes for the other control bytes;
// nothing for an escape neither writes.
std::optional<std::string> Unescaped(std::string_view name) {
    std::string text;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            text += name[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the name has none
        // and makes the whole name invalid.
        if (++i == name.size()) {
            return std::nullopt;
        }
        switch (name[i]) {
            case '\\':
                text += '\\';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 'x': {
                // The one bound covers both digits, and the second is read only when the first is
                // valid. For \x1b, high is 1 and low is 11, giving byte 27.
                const int high = i + 2 < name.size() ? HexValue(name[i + 1]) : -1;
                const int low = high >= 0 ? HexValue(name[i + 2]) : -1;
                if (low < 0) {
                    return std::nullopt;
                }
                text += static_cast<char>(high * 16 + low);
                // Skips the two digits only; the loop's own increment then leaves the last of
                // them.
                i += 2;
                break;
            }
            default:
                return std::nullopt;
        }
    }
    return text;
}

// Takes an unsigned char so that bytes from 0x80 up shift to an index of 0 to 15: 0x9B is written
// \x9b.
void AppendHex(std::string& text, unsigned char byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    text += "\\x";
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
}

// The tags of the BSD lines of other algorithms, so such a line is named, not called malformed.
constexpr std::string_view kOtherTags[] = {"SHA256", "SHA1",   "MD5",     "SHA224",
                                           "SHA384", "SHA512", "BLAKE2b", "SM3"};

struct LineParse {
    std::optional<ChecksumEntry> entry;
    std::string problem;  // with no entry: why; both empty: a line to pass over
};

// The entry of a line whose checksum is `hex` and whose name is `raw`, as the line spells it
// (with sha256sum's escapes when `escaped`).
LineParse EntryOf(std::string_view raw, bool escaped, std::string_view hex) {
    auto name = escaped ? Unescaped(raw) : std::optional<std::string>(std::string(raw));
    if (!name) {
        return {std::nullopt, "a backslash in the name that escapes nothing sha256sum escapes"};
    }
    if (name->empty()) {
        return {std::nullopt, "no file name"};
    }
    // The line number stays 0 here; ParseChecksums, which counts the lines, fills it in.
    return {ChecksumEntry{std::move(*name), Lower(hex), 0}, {}};
}

// Takes the line without its escape mark; open is the index of the space before the parenthesis,
// so the name begins at open + 2.
LineParse ParseBsd(std::string_view line, bool escaped, DigestAlgorithm algorithm,
                   std::size_t open) {
    const std::string_view tag = line.substr(0, open);
    // Searched from the end, so a name that itself holds ") = " stays whole. The bound below keeps
    // the name's length from wrapping around under zero.
    const std::size_t close = line.rfind(") = ");
    if (close == std::string_view::npos || close < open + 2) {
        return {std::nullopt, "a tagged line without \") = \" after its name"};
    }
    if (tag != platform::AlgorithmTag(algorithm)) {
        for (auto other : kOtherTags) {
            if (tag == other) {
                return {std::nullopt, "a " + std::string(tag) + " line, and this check is of " +
                                          std::string(platform::AlgorithmTitle(algorithm)) +
                                          " (see --algorithm)"};
            }
        }
        return {std::nullopt, "an unknown tag \"" + std::string(tag) + "\""};
    }
    const std::string_view hex = line.substr(close + 4);
    if (auto bad = HexProblem(hex, algorithm); !bad.empty()) {
        return {std::nullopt, bad};
    }
    // In "SHA256 (a.iso) = ..." open is 6 and close is 13, so the name starts at 8 and has 13 - 6
    // - 2 = 5 characters. An empty name gets as far as EntryOf and is refused there.
    return EntryOf(line.substr(open + 2, close - open - 2), escaped, hex);
}

LineParse ParseLine(std::string_view line, DigestAlgorithm algorithm) {
    // Taken off first, so that a blank CR LF line counts as empty and a checksum alone does not
    // end in a stray character.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    // Leading blanks matter only for passing over blank and comment lines. They are not trimmed: a
    // checksum after a leading space is refused, as the text before the first space is then empty.
    const std::size_t content = line.find_first_not_of(" \t");
    if (content == std::string_view::npos || line[content] == '#') {
        return {};
    }
    if (line.find('\0') != std::string_view::npos) {
        return {std::nullopt, "a NUL byte: this is no text"};
    }
    // The mark covers the whole line and stands before the tag or digits, so it must go before
    // either form is recognized. The line cannot be empty here.
    const bool escaped = line.front() == '\\';
    if (escaped) {
        line.remove_prefix(1);
    }
    // BSD: a tag of letters, digits and dashes, then " (".
    const std::size_t open = line.find(" (");
    // The limit of 15 characters keeps a plain line whose name holds " (" out of this branch: with
    // 64 digits before "movie (1).iso", the first " (" is at index 71.
    if (open != std::string_view::npos && open > 0 && open < 16 &&
        line.substr(0, open).find_first_not_of(
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-") ==
            std::string_view::npos) {
        return ParseBsd(line, escaped, algorithm, open);
    }
    const std::size_t space = line.find(' ');
    const std::string_view hex = line.substr(0, space);
    if (auto bad = HexProblem(hex, algorithm); !bad.empty()) {
        return {std::nullopt, bad};
    }
    // With no space, hex is the whole line. An escape mark promises a name, so a marked line
    // without one is refused.
    if (space == std::string_view::npos) {
        if (escaped) {
            return {std::nullopt, "no file name"};
        }
        return {ChecksumEntry{{}, Lower(hex), 0}, {}};
    }
    // One space and then a space (text mode) or a star (binary mode), then the name.
    if (space + 1 >= line.size() || (line[space + 1] != ' ' && line[space + 1] != '*')) {
        return {std::nullopt, "the checksum is not followed by two spaces or \" *\""};
    }
    // Exactly two separator characters are dropped; a third space is the first character of the
    // name.
    return EntryOf(line.substr(space + 2), escaped, hex);
}

}  // namespace

// Keeps the first entry of each name and compares later ones with it: an equal checksum is dropped
// silently, a different one marks the entry as unusable. Marked entries stay in place until the
// end, because the map refers to entries by index.
ChecksumList ParseChecksums(std::string_view text, DigestAlgorithm algorithm) {
    ChecksumList list;
    std::map<std::string, std::size_t> seen;  // name -> index in entries
    std::vector<bool> dropped;
    std::size_t number = 0;
    while (!text.empty()) {
        // Counts blank, comment and malformed lines as well, so reported numbers match the file.
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        LineParse parsed = ParseLine(line, algorithm);
        if (!parsed.entry) {
            if (!parsed.problem.empty()) {
                list.problems.push_back({number, std::move(parsed.problem)});
            }
            continue;
        }
        parsed.entry->line = number;
        // The index is the slot that the push_back below fills. The map keeps its own copy of the
        // name, which leaves the entry free to be moved.
        auto [it, fresh] = seen.emplace(parsed.entry->name, list.entries.size());
        if (fresh) {
            list.entries.push_back(std::move(*parsed.entry));
            dropped.push_back(false);
            continue;
        }
        const ChecksumEntry& first = list.entries[it->second];
        // A name is reported as conflicting once, however many lines differ, and a later line that
        // agrees with the first does not bring it back.
        if (first.hex != parsed.entry->hex && !dropped[it->second]) {
            dropped[it->second] = true;
            list.conflicting.push_back(first.name);
            list.problems.push_back(
                {number, "a second checksum for " +
                             (first.name.empty() ? std::string("the file") : first.name) +
                             ", unlike the one of line " + std::to_string(first.line) +
                             "; neither is used"});
        }
    }
    std::vector<ChecksumEntry> kept;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
        if (!dropped[i]) {
            kept.push_back(std::move(list.entries[i]));
        }
    }
    list.entries = std::move(kept);
    return list;
}

Result<ChecksumList> ReadChecksumFile(const std::filesystem::path& path,
                                      DigestAlgorithm algorithm) {
    auto opened = platform::File::OpenRead(path);
    if (!opened) {
        return opened.error();
    }
    platform::File& file = opened.value();
    auto size = file.Size();
    if (!size) {
        return size.error();
    }
    const std::string shown = platform::Utf8FromPath(path);
    // Refuses by the stated size before the buffer is allocated; the count after reading catches
    // growth since then.
    if (size.value() > MaxChecksumFileBytes) {
        return MakeError(shown,
                         "holds " + std::to_string(size.value()) +
                             " bytes, more than a checksum file holds (at most " +
                             std::to_string(MaxChecksumFileBytes) + ")",
                         Reason::Malformed);
    }
    // Read to its end, but never beyond the bound, even when the file grows meanwhile.
    std::string text(static_cast<std::size_t>(MaxChecksumFileBytes) + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        // A read may give fewer bytes than asked for, so only a count of zero is taken as the end.
        auto n = file.Read(std::as_writable_bytes(std::span<char>(text).subspan(got)));
        if (!n) {
            return n.error();
        }
        if (n.value() == 0) {
            break;
        }
        got += n.value();
    }
    // The buffer has one byte more than the bound, 4194305 in all; filling that last byte is what
    // shows the file grew.
    if (got > MaxChecksumFileBytes) {
        return MakeError(shown, "grew beyond the most a checksum file holds while it was read",
                         Reason::Malformed);
    }
    text.resize(got);
    return ParseChecksums(text, algorithm);
}

Result<std::optional<PublishedChecksum>> FindPublishedChecksum(
    const std::filesystem::path& source) {
    const std::string name = platform::Utf8FromPath(source.filename());
    const std::filesystem::path folder = source.parent_path();
    const std::filesystem::path candidates[] = {
        folder / platform::PathFromUtf8(name + ".sha256"),
        folder / platform::PathFromUtf8("SHA256SUMS"),
    };
    for (const auto& file : candidates) {
        std::error_code ec;
        // The link itself is examined, so a dangling link counts as present and goes on to the
        // read instead of being passed over.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) {
            continue;
        }
        // Only the source's own .sha256 file may give a checksum without a name; in SHA256SUMS
        // such a line says nothing about which file it means.
        const bool ownFile = &file == &candidates[0];
        const std::string shown = platform::Utf8FromPath(file);
        auto list = ReadChecksumFile(file, platform::DigestAlgorithm::Sha256);
        if (!list) {
            return list.error();
        }
        // Must come before the search of entries: ParseChecksums has taken conflicting names out
        // of them, so the source would otherwise seem merely unnamed.
        for (const auto& conflict : list.value().conflicting) {
            if (ChecksumFileName(conflict) == name || (ownFile && conflict.empty())) {
                return MakeError(shown, "gives " + name + " two different checksums",
                                 Reason::Malformed);
            }
        }
        bool namesOthers = false;
        for (const auto& entry : list.value().entries) {
            if (ChecksumFileName(entry.name) == name || (ownFile && entry.name.empty())) {
                return std::optional<PublishedChecksum>(
                    PublishedChecksum{file, entry.line, entry.hex});
            }
            namesOthers = true;
        }
        // The source's own file settles the matter: without a match the search ends in an error
        // and SHA256SUMS is not consulted. A SHA256SUMS without the name falls through to the
        // empty result.
        if (ownFile) {
            return MakeError(
                shown,
                namesOthers ? "names other files than " + name + " (was the download renamed?)"
                            : "holds no SHA-256 checksum" +
                                  (list.value().problems.empty()
                                       ? std::string()
                                       : ": line " + std::to_string(list.value().problems[0].line) +
                                             ": " + list.value().problems[0].text),
                Reason::Malformed);
        }
    }
    return std::optional<PublishedChecksum>();
}

// Returns a view into the caller's text, valid only as long as that text. Repeated prefixes go
// too: "././a.iso" gives a.iso.
std::string_view ChecksumFileName(std::string_view name) {
    while (name.starts_with("./")) {
        name.remove_prefix(2);
    }
    return name.find('/') == std::string_view::npos ? name : std::string_view();
}

std::string ChecksumLine(std::string_view hex, std::string_view name) {
    std::string escapedName;
    bool escaped = false;
    while (!name.empty()) {
        char32_t codePoint = 0;
        const std::size_t length = Utf8SequenceLength(name, codePoint);
        // Works on whole code points, so U+009B, two bytes in UTF-8, becomes \xc2\x9b, while a
        // lone byte 0x9B becomes \x9b; each reads back as it was.
        if (length == 0 || codePoint < 0x20 || codePoint == 0x7F ||
            (codePoint >= 0x80 && codePoint <= 0x9F)) {
            // A control character or a byte that is no UTF-8: every byte of it as \xHH, which
            // neither breaks the line apart nor drives a terminal.
            const std::size_t bytes = std::max<std::size_t>(length, 1);
            escaped = true;
            // The length test keeps an undecodable byte, whose length is 0, out of the short forms
            // whatever codePoint holds.
            if (codePoint == '\n' && length == 1) {
                escapedName += "\\n";
            } else if (codePoint == '\r' && length == 1) {
                escapedName += "\\r";
            } else {
                for (std::size_t i = 0; i < bytes; ++i) {
                    AppendHex(escapedName, static_cast<unsigned char>(name[i]));
                }
            }
            name.remove_prefix(bytes);
            continue;
        }
        // Doubled and marked even when nothing else needs escaping, since in a marked line the
        // reader takes every backslash as the start of an escape.
        if (codePoint == '\\') {
            escapedName += "\\\\";
            escaped = true;
        } else {
            escapedName.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    std::string line;
    // Whether the mark is needed is known only after the whole name has been walked, so the line
    // is put together last.
    if (escaped) {
        line += '\\';
    }
    line.append(hex).append("  ").append(escapedName);
    return line;
}

}  // namespace tessaly::store
