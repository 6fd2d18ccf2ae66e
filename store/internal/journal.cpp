/*
 * Turns the steps of a commit into a text of one line per step, and back. WriteJournal makes that
 * text durable; ReadJournal reads it with a size limit, parses it and then checks every name
 * against the key and run number in the file's own name. The result keeps apart an error, which
 * leaves the file alone, and no steps, which lets CompleteJournals remove it.
 */
#include "store/internal/journal.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <sstream>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view Header = "tessaly-commit 1";
constexpr std::string_view Footer = "end";

// Names may hold any byte but "/" and NUL: spaces, control characters and "%" are written as
// %XX, so every name is one word of one line.
std::string Encoded(std::string_view name) {
    std::string text;
    for (char c : name) {
        // As a signed char, a byte from 0x80 up would be negative and pass the test for control
        // characters; unsigned, it is written as it is. "a b%" becomes "a%20b%25".
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == '%' || byte == 0x7F) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", byte);
            text += hex;
        } else {
            text.push_back(c);
        }
    }
    return text;
}

std::optional<std::string> Decoded(std::string_view word) {
    std::string name;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            name.push_back(word[i]);
            continue;
        }
        // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 refuses it, while "%41" has
        // size 3 and gives "A".
        if (i + 2 >= word.size()) {
            return std::nullopt;
        }
        unsigned value = 0;
        if (std::sscanf(std::string(word.substr(i + 1, 2)).c_str(), "%2X", &value) != 1) {
            return std::nullopt;
        }
        name.push_back(static_cast<char>(value));
        i += 2;
    }
    return name;
}

}  // namespace

// The chain name comes before the temporary name on each line, although a part's pair holds them
// the other way round; ParseJournal swaps them back. The footer goes last, so a text cut short
// before it is recognised as not whole.
std::string JournalText(const CommitSteps& steps) {
    std::string text = std::string(Header) + "\n";
    text += "own " + Encoded(steps.own) + " " + Encoded(steps.ownTemp) + "\n";
    for (const auto& [temp, name] : steps.parts) {
        text += "part " + Encoded(name) + " " + Encoded(temp) + "\n";
    }
    for (const auto& name : steps.stale) {
        text += "stale " + Encoded(name) + "\n";
    }
    if (!steps.earlierOwn.empty()) {
        text += "earlier " + Encoded(steps.earlierOwn) + " " + Encoded(steps.aside) + "\n";
    }
    text += std::string(Footer) + "\n";
    return text;
}

std::optional<CommitSteps> ParseJournal(std::string_view text) {
    std::istringstream lines{std::string(text)};
    std::string line;
    if (!std::getline(lines, line) || line != Header) {
        return std::nullopt;
    }
    CommitSteps steps;
    bool whole = false;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, first, second;
        // Words that a line lacks stay empty and decode to an empty name, not to a failure. This
        // lets "stale" carry one name and the footer none; the branches below refuse an empty name
        // where one is needed.
        words >> kind >> first >> second;
        auto a = Decoded(first);
        auto b = Decoded(second);
        if (kind == Footer) {
            whole = true;
            break;
        }
        if (!a || !b) {
            return std::nullopt;
        }
        if (kind == "own" && !a->empty() && !b->empty()) {
            steps.own = *a;
            steps.ownTemp = *b;
        } else if (kind == "part" && !a->empty() && !b->empty()) {
            steps.parts.emplace_back(*b, *a);
        } else if (kind == "stale" && !a->empty()) {
            steps.stale.push_back(*a);
        } else if (kind == "earlier" && !a->empty() && !b->empty()) {
            steps.earlierOwn = *a;
            steps.aside = *b;
        } else {
            return std::nullopt;
        }
    }
    // Without the footer the steps read so far may be only some of them, and acting on those could
    // remove stale files without knowing every part.
    if (!whole || steps.own.empty()) {
        return std::nullopt;
    }
    return steps;
}

// The contents are synced before the folder, so the entry is made durable only once the bytes
// behind it are. A failure returns at once and leaves whatever was created; UndoCommit removes it.
Status WriteJournal(const fs::path& path, const CommitSteps& steps) {
    auto created = platform::File::CreateNew(path);
    if (!created) {
        return created.error();
    }
    platform::File file = std::move(created.value());
    std::string text = JournalText(steps);
    auto bytes = std::as_bytes(std::span<const char>(text.data(), text.size()));
    if (auto written = file.WriteAll(bytes); !written) {
        return written;
    }
    if (auto synced = file.Sync(); !synced) {
        return synced;
    }
    if (auto closed = file.Close(); !closed) {
        return closed;
    }
    return platform::SyncFolder(path.parent_path());
}

// Rebuilds each expected name from the key, run number and position and compares, so a journal
// cannot direct a rename or removal at a file outside its own run and chain.
bool StepsOfRun(const CommitSteps& steps, std::string_view key, std::uint32_t run) {
    if (!IsPlainStoreName(steps.own) || !IsImageFileName(steps.own) || ChainKey(steps.own) != key ||
        steps.ownTemp != TempFileName(key, run, 1, steps.own)) {
        return false;
    }
    // The chain's names by position: the own name, then its parts.
    const std::vector<std::string> chain = ChainNames(steps.own);
    const auto isPartOfChain = [&](const std::string& name) {
        return IsPlainStoreName(name) &&
               std::any_of(chain.begin() + 1, chain.end(),
                           [&](const std::string& part) { return LowerAZ(part) == LowerAZ(name); });
    };
    for (const auto& [temp, name] : steps.parts) {
        bool known = false;
        // Positions count from 1 and the own file has position 1, so position 2 is chain[1]. The
        // chain must hold at least MaxStoredFiles names for this index to stay in range. Unlike
        // stale names, a part must match in letter case too.
        for (int position = 2; position <= MaxStoredFiles && !known; ++position) {
            known = name == chain[static_cast<std::size_t>(position - 1)] &&
                    temp == TempFileName(key, run, position, name);
        }
        if (!known) {
            return false;
        }
    }
    if (!std::all_of(steps.stale.begin(), steps.stale.end(), isPartOfChain)) {
        return false;
    }
    if (steps.earlierOwn.empty()) {
        return steps.aside.empty();
    }
    // The earlier own file may differ from the new one in letter case, so its aside name is built
    // from its own spelling.
    return IsPlainStoreName(steps.earlierOwn) && LowerAZ(steps.earlierOwn) == LowerAZ(steps.own) &&
           steps.aside == TempFileName(key, run, AsidePosition, steps.earlierOwn);
}

Result<std::optional<CommitSteps>> ReadJournal(const fs::path& path) {
    const std::string name = platform::Utf8FromPath(path);
    const auto malformed = [&](std::string why) {
        return MakeError(name,
                         why +
                             "; it is not a journal this program wrote, so it was not acted on "
                             "and is left in place (remove it by hand)",
                         Reason::Malformed);
    };
    // The key and run number come from the file name, not from the text, which gives StepsOfRun
    // something independent to check the text against.
    const auto file = ParseTransferFileName(platform::Utf8FromPath(path.filename()));
    if (!file || !IsJournal(file->kind)) {
        return malformed("not the name of a journal");
    }
    auto opened = platform::File::OpenStored(path);
    if (!opened) {
        if (opened.error().kind == ErrorKind::NotAFile ||
            opened.error().kind == ErrorKind::IsAFolder) {
            return malformed("not a regular file");
        }
        return opened.error();
    }
    // One byte more than allowed, so a file over the limit shows without asking for its size:
    // 262144 bytes leave one byte unfilled and pass, 262145 fill the buffer and are refused.
    std::string text(LongestJournal + 1, '\0');
    std::size_t got = 0;
    // A read may return fewer bytes than asked for, so only a read of zero bytes counts as the
    // end.
    while (got < text.size()) {
        auto read = opened.value().Read(
            std::as_writable_bytes(std::span<char>(text.data() + got, text.size() - got)));
        if (!read) {
            return read.error();
        }
        if (read.value() == 0) {
            break;
        }
        got += read.value();
    }
    if (got > LongestJournal) {
        return malformed("larger than any journal");
    }
    text.resize(got);
    auto steps = ParseJournal(text);
    // Only a whole journal is checked. One that does not parse goes back as no steps, not as an
    // error.
    if (steps && !StepsOfRun(*steps, file->key, file->run)) {
        return malformed("names files that its transfer never writes");
    }
    return steps;
}

}  // namespace tessaly::store
