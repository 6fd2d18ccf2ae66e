#include "store/internal/journal.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <sstream>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/internal/own_file.h"
#include "store/naming.h"
#include "store/reason.h"
#include "store/transfer_names.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view Header = "tessaly-commit 1";
constexpr std::string_view CutHeader = "tessaly-cut 1";
constexpr std::string_view Footer = "end";
// A record names two files: far below this.
constexpr std::size_t LongestCutRecord = 4096;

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

// A count of stored files, 1 to MaxStoredFiles, in plain digits.
std::optional<int> FileCount(std::string_view word) {
    if (word.empty() || word.size() > 2 || word.front() == '0' ||
        !std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const int count = std::stoi(std::string(word));
    return count <= MaxStoredFiles ? std::optional<int>(count) : std::nullopt;
}

// Whether a name that the run found in the store under a name of its chain is that name: exactly
// so, or where the store ignores letter case, but for the case of A to Z.
bool FoundUnder(std::string_view found, std::string_view name, bool ignoreCase) {
    return found == name || (ignoreCase && LowerAZ(found) == LowerAZ(name));
}

}  // namespace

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
        text += "earlier " + Encoded(steps.earlierOwn) + " " + Encoded(steps.aside);
        if (steps.earlierFiles > 0) {
            // Appended apart: GCC 12 at -O3 warns falsely of " " + std::to_string (-Wrestrict).
            text += ' ';
            text += std::to_string(steps.earlierFiles);
        }
        text += "\n";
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
        std::string kind, first, second, third;
        words >> kind >> first >> second >> third;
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
        } else if (kind == "earlier" && !a->empty() && !b->empty() &&
                   (third.empty() || FileCount(third))) {
            steps.earlierOwn = *a;
            steps.aside = *b;
            steps.earlierFiles = third.empty() ? 0 : *FileCount(third);
        } else {
            return std::nullopt;
        }
    }
    if (!whole || steps.own.empty()) {
        return std::nullopt;
    }
    return steps;
}

Status WriteJournal(const fs::path& path, const CommitSteps& steps) {
    return WriteOwnFile(path, JournalText(steps));
}

bool StepsOfRun(const CommitSteps& steps, std::string_view key, std::uint32_t run,
                bool ignoreCase) {
    if (!IsPlainStoreName(steps.own) || !IsImageFileName(steps.own) || ChainKey(steps.own) != key ||
        steps.ownTemp != TempFileName(key, run, 1, steps.own)) {
        return false;
    }
    // The chain's names by position: the own name, then its parts. The run renames its parts from
    // the last to the second file of its chain, each from the temporary file of its position.
    const std::vector<std::string> chain = ChainNames(steps.own);
    const std::size_t count = steps.parts.size() + 1;
    if (count > chain.size()) {
        return false;
    }
    for (std::size_t i = 0; i < steps.parts.size(); ++i) {
        const int position = static_cast<int>(count - i);  // 1-based
        const std::string& name = chain[static_cast<std::size_t>(position - 1)];
        if (steps.parts[i].second != name ||
            steps.parts[i].first != TempFileName(key, run, position, name)) {
            return false;
        }
    }
    // Stale files lie beyond the new chain, each at most once.
    std::vector<bool> staleAt(chain.size(), false);
    for (const auto& name : steps.stale) {
        if (!IsPlainStoreName(name)) {
            return false;
        }
        bool known = false;
        for (std::size_t p = count; p < chain.size() && !known; ++p) {
            known = !staleAt[p] && FoundUnder(name, chain[p], ignoreCase);
            if (known) {
                staleAt[p] = true;
            }
        }
        if (!known) {
            return false;
        }
    }
    if (steps.earlierOwn.empty()) {
        return steps.aside.empty() && steps.earlierFiles == 0;
    }
    return IsPlainStoreName(steps.earlierOwn) &&
           FoundUnder(steps.earlierOwn, steps.own, ignoreCase) &&
           steps.aside == TempFileName(key, run, AsidePosition, steps.earlierOwn) &&
           steps.earlierFiles >= 0 && steps.earlierFiles <= MaxStoredFiles;
}

Result<std::optional<CommitSteps>> ReadJournal(const fs::path& path, bool ignoreCase) {
    const auto malformed = [&](std::string why) {
        return MalformedOwnFile(path, "journal", std::move(why));
    };
    const auto file = ParseTransferFileName(platform::Utf8FromPath(path.filename()));
    if (!file || !IsJournal(file->kind)) {
        return malformed("not the name of a journal");
    }
    auto text = ReadOwnFile(path, LongestJournal, malformed);
    if (!text) {
        return text.error();
    }
    auto steps = ParseJournal(text.value());
    if (steps && !StepsOfRun(*steps, file->key, file->run, ignoreCase)) {
        return malformed("names files that its transfer never writes");
    }
    // Whole, it is the very text that this program writes for its steps: no line twice or out of
    // its place, no word more, each name spelled as it is written.
    if (steps && JournalText(*steps) != text.value()) {
        return malformed("not written as this program writes a journal");
    }
    return steps;
}

std::string CutRecordName(std::string_view key, std::uint32_t run) {
    return TempFileName(key, run, CutPosition, "");
}

Status WriteCutRecord(const fs::path& path, const CutRecord& record) {
    // A record of an earlier undo of the run goes first: the new one says the same or more.
    if (auto removed = platform::RemoveName(path);
        !removed && removed.error().kind != ErrorKind::NotFound) {
        return removed;
    }
    return WriteOwnFile(path, std::string(CutHeader) + "\n" + Encoded(record.image) + " " +
                                  Encoded(record.lost) + "\n" + std::string(Footer) + "\n");
}

Result<CutRecord> ReadCutRecord(const fs::path& path) {
    const auto malformed = [&](std::string why) {
        return MalformedOwnFile(path, "record", std::move(why));
    };
    const auto file = ParseTransferFileName(platform::Utf8FromPath(path.filename()));
    if (!file || file->kind != TransferFileKind::Cut) {
        return malformed("not the name of a record");
    }
    auto text = ReadOwnFile(path, LongestCutRecord, malformed);
    if (!text) {
        return text.error();
    }
    std::istringstream lines{text.value()};
    std::string header, line, footer, rest;
    std::getline(lines, header);
    std::getline(lines, line);
    std::getline(lines, footer);
    std::getline(lines, rest, '\0');
    std::istringstream words(line);
    std::string first, second, third;
    words >> first >> second >> third;
    auto image = Decoded(first);
    auto lost = Decoded(second);
    if (header != CutHeader || footer != Footer || !rest.empty() || !third.empty() || !image ||
        !lost || !IsPlainStoreName(*image) || !IsImageFileName(*image) ||
        ChainKey(*image) != file->key || ChainPosition(*image, *lost, true) < 1 ||
        !IsPlainStoreName(*lost)) {
        return malformed("not a record of an image of its name");
    }
    return CutRecord{*image, *lost};
}

}  // namespace tessaly::store
