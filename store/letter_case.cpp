#include "store/letter_case.h"

#include <algorithm>
#include <system_error>
#include <unordered_set>

#include "platform/paths.h"
#include "store/naming.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

// Spellings tried at most: the letters beyond the eighth keep their case.
constexpr std::size_t kProbedLetters = 8;

// The name with the letters A to Z and a to z whose bit is set in `flips` swapped in case, the
// first letter taking the lowest bit.
std::string Flipped(std::string_view name, unsigned flips) {
    std::string text(name);
    unsigned bit = 1;
    for (char& c : text) {
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (!upper && !lower) {
            continue;
        }
        if ((flips & bit) != 0) {
            c = static_cast<char>(upper ? c - 'A' + 'a' : c - 'a' + 'A');
        }
        bit <<= 1;
    }
    return text;
}

std::size_t LettersIn(std::string_view name) {
    std::size_t letters = 0;
    for (char c : name) {
        letters += (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? 1 : 0;
    }
    return letters;
}

}  // namespace

// Why this probe and no other:
//  - It only reads, so the listing, the check and the copy-back can ask it as well as the writer,
//    and it leaves no file behind on a device that is pulled or full.
//  - It looks in the folder above the store, which our commands never change while they run (the
//    store folder is made once), so a transfer renaming files in the store at the same moment
//    cannot sway it.
//  - It cannot be fooled by what a device holds: the spelling looked up is one that no entry of
//    the folder holds, read from that same folder, so a volume that keeps case finds nothing
//    there, however the store was crafted (both "_iso" and "_ISO", links, odd names). Only a
//    volume that folds case finds it. Inode numbers cannot tell: a FUSE file system may give each
//    spelling of one file its own.
//  - A wrong "no" costs nothing that was not there before (names compared exactly); a wrong "yes"
//    could remove a file of another name as a stale part, and the probe never gives one.
bool StoreIgnoresCase(const fs::path& storeFolder) {
    fs::path folder = storeFolder;
    if (!folder.has_filename()) {
        folder = folder.parent_path();  // "…/_iso/"
    }
    const std::string name = platform::Utf8FromPath(folder.filename());
    if (name.empty() || name == "." || name == ".." || LettersIn(name) == 0) {
        return false;
    }
    std::error_code ec;
    const auto storeType = fs::symlink_status(folder, ec).type();
    if (ec || storeType == fs::file_type::not_found) {
        return false;
    }
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    std::unordered_set<std::string> held;
    fs::directory_iterator it(parent, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        held.insert(platform::Utf8FromPath(it->path().filename()));
    }
    if (ec) {
        return false;
    }
    const std::size_t letters = std::min(LettersIn(name), kProbedLetters);
    for (unsigned flips = 1; flips < (1U << letters); ++flips) {
        std::string spelling = Flipped(name, flips);
        if (held.contains(spelling)) {
            continue;  // an entry of its own: proves nothing either way
        }
        const auto found = fs::symlink_status(platform::JoinPath(parent, spelling), ec).type();
        return !ec && found == storeType;
    }
    return false;  // every spelling is an entry of its own: the volume keeps case
}

std::string NameKey(std::string_view name, bool ignoreCase) {
    return ignoreCase ? LowerAZ(name) : std::string(name);
}

}  // namespace tessaly::store
