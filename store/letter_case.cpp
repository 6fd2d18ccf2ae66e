#include "store/letter_case.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <random>
#include <system_error>
#include <unordered_set>

#include "platform/file.h"
#include "platform/folder.h"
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

// The names of the folder's entries; nothing when it cannot be read.
std::optional<std::unordered_set<std::string>> EntryNames(const fs::path& folder) {
    auto entries = platform::ReadFolder(folder);
    if (!entries) {
        return std::nullopt;
    }
    std::unordered_set<std::string> names;
    for (platform::FolderEntry& entry : entries.value()) {
        names.insert(std::move(entry.name));
    }
    return names;
}

// Whether the folder finds its entry `name` under another spelling of its letters, one that none
// of its entries (`held`) has: a file system that keeps case finds nothing there. Nothing when the
// name has no letters to spell otherwise, or the entry is gone.
std::optional<bool> FindsOtherSpelling(const fs::path& folder, const std::string& name,
                                       const std::unordered_set<std::string>& held) {
    const std::size_t letters = std::min(LettersIn(name), kProbedLetters);
    if (letters == 0) {
        return std::nullopt;
    }
    std::error_code ec;
    const auto type = fs::symlink_status(platform::JoinPath(folder, name), ec).type();
    if (ec || type == fs::file_type::not_found) {
        return std::nullopt;
    }
    // Every letter swapped first ("_ISO" for "_iso"), then fewer.
    for (unsigned flips = (1U << letters) - 1; flips > 0; --flips) {
        std::string spelling = Flipped(name, flips);
        if (held.contains(spelling)) {
            continue;  // an entry of its own: proves nothing either way
        }
        const auto found = fs::symlink_status(platform::JoinPath(folder, spelling), ec).type();
        return !ec && found == type;
    }
    return false;  // every spelling is an entry of its own: the folder keeps case
}

}  // namespace

// Why this probe and no other:
//  - It only reads, so the listing, the check and the copy-back can ask it as well as the writer,
//    and it leaves no file behind on a device that is pulled or full.
//  - It cannot be fooled by what a device holds: each spelling looked up is one that no entry of
//    the folder holds, read from that same folder, so a folder that keeps case finds nothing
//    there however the store was crafted (both "_iso" and "_ISO", links, odd names). Only a file
//    system that folds case finds it. Inode numbers cannot tell: a FUSE file system may give each
//    spelling of one file its own.
//  - It asks the folder above the store, which our commands do not change while they run, and
//    then the store itself with one of its entries, because a folder may keep case inside one
//    that ignores it (a folder mounted there, or one marked case-sensitive on NTFS). In the store
//    it prefers an entry that is no image or part (a lock or temporary file of ours, a text
//    file), whose other spellings no transfer running at that moment makes.
//  - A wrong "no" costs nothing that was not there before (names compared exactly); a wrong "yes"
//    could remove a file of another name as a stale part, and a case-keeping store never gives
//    one. A store without an entry that has letters has no names for case to confuse: the folder
//    above it answers alone.
bool StoreIgnoresCase(const fs::path& storeFolder) {
    fs::path folder = storeFolder;
    if (!folder.has_filename()) {
        folder = folder.parent_path();  // "…/_iso/"
    }
    const std::string name = platform::Utf8FromPath(folder.filename());
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    auto aboveNames = EntryNames(parent);
    if (!aboveNames || FindsOtherSpelling(parent, name, *aboveNames) != true) {
        return false;
    }
    auto storeNames = EntryNames(folder);
    if (!storeNames) {
        return false;
    }
    // Image and part names last: a transfer running now may make one under another spelling.
    for (const bool chainNames : {false, true}) {
        for (const auto& entry : *storeNames) {
            if ((IsImageFileName(entry) || IsPartFileName(entry)) != chainNames) {
                continue;
            }
            if (auto found = FindsOtherSpelling(folder, entry, *storeNames)) {
                return *found;
            }
        }
    }
    return true;
}

bool FolderIgnoresCase(const fs::path& folder) {
    if (auto names = EntryNames(folder)) {
        for (const auto& entry : *names) {
            if (auto found = FindsOtherSpelling(folder, entry, *names)) {
                return *found;
            }
        }
    }
    std::random_device random;
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(random()));
    const std::string probe = std::string(".tessaly-case-") + hex;
    const fs::path path = platform::JoinPath(folder, probe);
    auto created = platform::File::CreateNew(path);
    if (!created) {
        return false;
    }
    (void)created.value().Close();
    std::error_code ec;
    const bool found =
        fs::exists(fs::symlink_status(platform::JoinPath(folder, Flipped(probe, ~0U)), ec));
    (void)platform::RemoveName(path);
    return found;
}

std::string NameKey(std::string_view name, bool ignoreCase) {
    return ignoreCase ? LowerAZ(name) : std::string(name);
}

}  // namespace tessaly::store
