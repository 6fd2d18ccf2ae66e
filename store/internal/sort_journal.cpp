/*
 * Writes the list of chains a sort is about to move, reads it back under strict checks and
 * compares it with the files on the device. WriteSortJournal has to succeed before the first move,
 * because a record without its footer is taken as proof that nothing moved. ReadSortJournal hands
 * the text to ParseSortJournal, which has ParseLines split it and ChainsOfSort judge the names.
 * CutChainsIn then looks for the files of an accepted record in both folders to find the chains
 * that lost one.
 */
#include "store/internal/sort_journal.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <unordered_set>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/internal/name_word.h"
#include "store/internal/own_file.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/reason.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view Header = "tessaly-sort 1";
// Written last, so a text that ends with this line was written to its end.
constexpr std::string_view Footer = "end";

// The words of a line split at single spaces; nothing when two spaces meet or one begins or ends
// it, which the writer never does.
std::optional<std::vector<std::string_view>> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (true) {
        const std::size_t space = line.find(' ', start);
        // For the last word space is npos, and substr cuts the oversized length down to the rest
        // of the line.
        const std::string_view word = line.substr(start, space - start);
        if (word.empty()) {
            return std::nullopt;
        }
        words.push_back(word);
        if (space == std::string_view::npos) {
            return words;
        }
        start = space + 1;
    }
}

// A decimal number as the writer writes it: digits only, no leading zero but for 0 itself.
std::optional<std::uint64_t> Number(std::string_view word) {
    if (word.empty() || (word.size() > 1 && word[0] == '0')) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // A value that does not fit in 64 bits sets error, and a character that is no digit leaves end
    // short of the word's end.
    if (error != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

// The lines between the header and the footer: each chain's line ("chain <count> <image>"), then
// exactly <count> lines of its files ("file <size> <name>"), the image's first.
std::optional<std::vector<SortedChain>> ParseLines(std::string_view body) {
    std::vector<SortedChain> chains;
    std::string image;
    std::size_t filesLeft = 0;
    // The body is empty or ends with a newline, so find always succeeds here and end + 1 stays
    // within the body.
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        const std::string_view line = body.substr(0, end);
        body.remove_prefix(end + 1);
        const auto words = Words(line);
        if (!words || words->size() != 3) {
            return std::nullopt;
        }
        const auto& w = *words;
        const auto number = Number(w[1]);
        const auto name = NameOfWord(w[2]);
        if (!number || !name) {
            return std::nullopt;
        }
        // A chain line is accepted only when the chain before it has all its files. "chain 2 A"
        // sets filesLeft to 2, and "file 10 A" and "file 5 B" bring it to 0; a third file line
        // would then be refused.
        if (w[0] == "chain" && filesLeft == 0 && *number >= 2 && *number <= 255) {
            image = *name;
            filesLeft = static_cast<std::size_t>(*number);
            chains.push_back({});
        } else if (w[0] == "file" && filesLeft > 0) {
            auto& files = chains.back().files;
            if (files.empty() && *name != image) {
                return std::nullopt;
            }
            files.push_back({*name, *number});
            --filesLeft;
        } else {
            return std::nullopt;
        }
    }
    if (filesLeft != 0) {
        return std::nullopt;
    }
    return chains;
}

}  // namespace

// Every chain must hold at least one file, since Image() reads the first one.
std::string SortJournalText(const std::vector<SortedChain>& chains) {
    std::string text = std::string(Header) + "\n";
    for (const auto& chain : chains) {
        text +=
            "chain " + std::to_string(chain.files.size()) + " " + NameWord(chain.Image()) + "\n";
        for (const auto& file : chain.files) {
            text += "file " + std::to_string(file.size) + " " + NameWord(file.name) + "\n";
        }
    }
    text += std::string(Footer) + "\n";
    return text;
}

bool ChainsOfSort(const std::vector<SortedChain>& chains, bool ignoreCase) {
    std::unordered_set<std::string> seen;
    for (const auto& chain : chains) {
        // Has to come before Image(), which may not be called on a chain without files.
        if (chain.files.size() < 2) {
            return false;
        }
        const std::string stem = NameKey(FileStem(chain.Image()), ignoreCase);
        for (std::size_t i = 0; i < chain.files.size(); ++i) {
            const std::string& name = chain.files[i].name;
            const bool kindFits = i == 0 ? IsImageFileName(name) : IsPartFileName(name);
            // The names are later joined to folder paths, so only plain ones may pass. The set
            // spans all chains, so a name that appears in two of them is refused as well.
            if (!IsPlainStoreName(name) || !kindFits ||
                NameKey(FileStem(name), ignoreCase) != stem ||
                !seen.insert(NameKey(name, ignoreCase)).second) {
                return false;
            }
        }
    }
    return true;
}

std::optional<SortRecord> ParseSortJournal(std::string_view text, bool ignoreCase) {
    const std::string head = std::string(Header) + "\n";
    const std::string foot = std::string(Footer) + "\n";
    // The record is flushed before any file moves: one cut short was written by a sort that moved
    // nothing. It is the beginning of a record, then nothing or (on FAT, whose folder entry may be
    // written before the file's data) zeros up to its end.
    const std::string whole = "\n" + foot;
    if (!text.ends_with(whole)) {
        // For an empty text or one of zeros alone, find_last_not_of gives npos, and adding 1 makes
        // it 0: begun is empty, which counts as an unfinished record. A header and half a chain
        // line followed by zeros is unfinished too. A zero between other bytes, or anything after
        // a complete footer, makes the text malformed instead.
        std::string_view begun = text.substr(0, text.find_last_not_of('\0') + 1);
        if (std::string_view(head).starts_with(begun) ||
            (begun.starts_with(head) && begun.find(whole) == std::string_view::npos &&
             begun.find('\0') == std::string_view::npos)) {
            return SortRecord{true, {}};
        }
        return std::nullopt;
    }
    if (!text.starts_with(head)) {
        return std::nullopt;
    }
    // The header's only newline is its last character, so header and footer cannot overlap and
    // both can be removed. The newline before the footer stays, and ParseLines needs it to end the
    // last line.
    text.remove_prefix(head.size());
    text.remove_suffix(foot.size());
    auto chains = ParseLines(text);
    // A sort with no chain to move writes no record.
    if (!chains || chains->empty() || !ChainsOfSort(*chains, ignoreCase)) {
        return std::nullopt;
    }
    return SortRecord{false, std::move(*chains)};
}

Status WriteSortJournal(const fs::path& tempFolder, const std::vector<SortedChain>& chains) {
    const fs::path path = platform::JoinPath(tempFolder, SortJournalName);
    const std::string text = SortJournalText(chains);
    // ReadSortJournal would refuse a longer record, so it must not be written and the sort must
    // not start.
    if (text.size() > LongestSortJournal) {
        return MakeError(platform::Utf8FromPath(tempFolder),
                         "the store holds more chains than a sort can record; nothing was moved");
    }
    return WriteOwnFile(path, text);
}

std::vector<CutChain> CutChainsIn(const fs::path& storeFolder, const fs::path& folder,
                                  const std::unordered_set<std::string>& inFolder,
                                  const SortRecord& record) {
    std::vector<CutChain> cut;
    for (const SortedChain& chain : record.chains) {
        // An unfinished record has no chains, so the result is then empty.
        const bool ours =
            std::any_of(chain.files.begin(), chain.files.end(),
                        [&](const SortedFile& f) { return inFolder.contains(f.name); });
        if (!ours) {
            continue;
        }
        CutChain found{chain.Image(), {}, {}, {}};
        for (const SortedFile& file : chain.files) {
            found.files.push_back(file.name);
        }
        bool asRecorded = true;
        for (const SortedFile& file : chain.files) {
            // A file listed in inFolder is measured in the temporary folder, and every other one
            // in the store.
            const fs::path path =
                platform::JoinPath(inFolder.contains(file.name) ? folder : storeFolder, file.name);
            auto size = platform::File::MeasureStored(path);
            if (!size && size.error().kind == ErrorKind::NotFound) {
                found.missing.push_back(file.name);
            } else if (!size || size.value() != file.size) {
                // A wrong size, or an error other than NotFound, says nothing certain about a
                // loss, so the whole chain is left out of the result.
                asRecorded = false;
            }
        }
        // Take A of 100 bytes in the temporary folder, B of 50 in the store and C in neither: the
        // chain is cut, with C missing. If B measured 49, or if C were found with its recorded
        // size, it would not be reported.
        if (asRecorded && !found.missing.empty()) {
            cut.push_back(std::move(found));
        }
    }
    return cut;
}

Result<std::optional<SortRecord>> ReadSortJournal(const fs::path& tempFolder, bool ignoreCase) {
    const fs::path path = platform::JoinPath(tempFolder, SortJournalName);
    const auto malformed = [&](std::string why) {
        return MalformedOwnFile(path, "record", std::move(why));
    };
    std::error_code ec;
    // symlink_status looks at the name itself, so a link whose target is gone still counts as
    // present and goes on to ReadOwnFile.
    if (!fs::exists(fs::symlink_status(path, ec))) {
        return std::optional<SortRecord>{};
    }
    auto read = ReadOwnFile(path, LongestSortJournal, malformed);
    if (!read) {
        return read.error();
    }
    const std::string& text = read.value();
    auto record = ParseSortJournal(text, ignoreCase);
    if (!record) {
        return malformed("not a record of the chains a sort moves");
    }
    return std::optional<SortRecord>(std::move(*record));
}

}  // namespace tessaly::store
