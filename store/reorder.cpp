#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "file.h"
#include "library.h"
#include "paths.h"

namespace tessaly::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TempFolderName = ".iso_temp";
constexpr int LastTempFolderNumber = 100;

// Any entry counts, a file or a dangling link as much as a folder.
bool IsTaken(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// Only names of entries directly in the store are moved; anything else could reach outside it.
bool IsPlainName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        if (c == '\0' || platform::IsPathSeparator(c)) {
            return false;
        }
    }
    return true;
}

// A rename that never replaces: an entry that appeared at the destination meanwhile stays, and
// the moved one stays where it was. The error names the entry at its current place.
Status Move(const fs::path& from, const fs::path& to) {
    std::string fromText = platform::Utf8FromPath(from);
    if (IsTaken(to)) {
        return MakeError(fromText, "not moved: " + platform::Utf8FromPath(to) + " exists already");
    }
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) {
        return MakeError(fromText, ec);
    }
    return Ok{};
}

// Whether the folder lists the given names, among its other entries, in the given order.
bool HoldsInOrder(const fs::path& folder, const std::vector<std::string>& names) {
    std::unordered_set<std::string> wanted(names.begin(), names.end());
    std::size_t next = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8FromPath(it->path().filename());
        if (wanted.contains(name)) {
            if (next == names.size() || names[next] != name) {
                return false;
            }
            ++next;
        }
    }
    return !ec && next == names.size();
}

}  // namespace

std::optional<fs::path> FreeTempFolder(const fs::path& storeFolder) {
    auto plain = platform::JoinPath(storeFolder, TempFolderName);
    if (!IsTaken(plain)) {
        return plain;
    }
    for (int i = 0; i <= LastTempFolderNumber; ++i) {
        auto numbered =
            platform::JoinPath(storeFolder, std::string(TempFolderName) + std::to_string(i));
        if (!IsTaken(numbered)) {
            return numbered;
        }
    }
    return std::nullopt;
}

ReorderResult ReorderStore(const fs::path& storeFolder, const std::vector<std::string>& names) {
    return ReorderStore(storeFolder, names, [] {});
}

ReorderResult ReorderStore(const fs::path& storeFolder, const std::vector<std::string>& names,
                           const std::function<void()>& betweenRounds) {
    ReorderResult result;
    auto temp = FreeTempFolder(storeFolder);
    if (!temp) {
        result.error = MakeError(platform::Utf8FromPath(storeFolder),
                                 "every temporary folder name (.iso_temp, .iso_temp0 to "
                                 ".iso_temp100) is taken; nothing was moved");
        return result;
    }
    result.tempFolder = *temp;
    // Without its own new folder the reorder would move files into whatever holds that name.
    std::error_code ec;
    if (!fs::create_directory(*temp, ec)) {
        result.error = ec ? MakeError(platform::Utf8FromPath(*temp), ec)
                          : MakeError(platform::Utf8FromPath(*temp), "exists already");
        return result;
    }

    std::vector<std::string> movedOut;
    for (const auto& name : names) {
        if (!IsPlainName(name)) {
            result.notMovedOut.push_back(
                MakeError(name, "not the name of an entry of the store; left untouched"));
            continue;
        }
        auto moved = Move(platform::JoinPath(storeFolder, name), platform::JoinPath(*temp, name));
        if (moved) {
            movedOut.push_back(name);
        } else {
            result.notMovedOut.push_back(moved.error());
        }
    }

    betweenRounds();

    std::vector<std::string> movedBack;
    for (const auto& name : movedOut) {
        auto moved = Move(platform::JoinPath(*temp, name), platform::JoinPath(storeFolder, name));
        if (moved) {
            movedBack.push_back(name);
        } else {
            result.notMovedBack.push_back(moved.error());
        }
    }

    // Removing a folder succeeds only when it is empty, so nothing left behind is lost.
    result.tempRemoved = fs::remove(*temp, ec);
    result.orderKept = HoldsInOrder(storeFolder, movedBack);
    if (auto synced = platform::SyncFolder(storeFolder); !synced) {
        result.error = synced.error();
    }
    return result;
}

}  // namespace tessaly::store
