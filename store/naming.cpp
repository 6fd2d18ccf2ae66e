#include "store/naming.h"

#include <algorithm>
#include <cstddef>

#include "platform/paths.h"

namespace tessaly::store {
namespace {

// A to Z as a to z, every other byte as it is: the one letter-case rule of stored names.
char LowerAZChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Byte length of the last UTF-8 character of a non-empty text. Invalid sequences count as one
// byte per byte, so a damaged name is never cut in a way that loses more than it must.
std::size_t LastCharacterLength(std::string_view text) {
    std::size_t n = 1;
    while (n < text.size() && n < 4 &&
           (static_cast<unsigned char>(text[text.size() - n]) & 0xC0) == 0x80) {
        ++n;
    }
    unsigned char lead = static_cast<unsigned char>(text[text.size() - n]);
    std::size_t expected = lead < 0x80           ? 1
                           : (lead >> 5) == 0x6  ? 2
                           : (lead >> 4) == 0xE  ? 3
                           : (lead >> 3) == 0x1E ? 4
                                                 : 0;
    return expected == n ? n : 1;
}

}  // namespace

std::string PartName(std::string_view name, int k) {
    if (k == 0 || name.empty()) {
        return std::string(name);
    }
    std::string result(name.substr(0, name.size() - LastCharacterLength(name)));
    result.push_back(static_cast<char>(48 + k));
    return result;
}

int NextPartIndex(int k) {
    if (k == 9) {
        return 49;
    }
    return k + 1;
}

std::vector<std::string> ChainNames(std::string_view name, int count) {
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(std::clamp(count, 0, MaxStoredFiles)));
    for (int i = 0, k = 0; i < count && k != PartIndexEnd; ++i, k = NextPartIndex(k)) {
        names.push_back(PartName(name, k));
    }
    return names;
}

namespace {

bool SameName(std::string_view a, std::string_view b, bool ignoreCase) {
    if (a.size() != b.size()) {
        return false;
    }
    if (!ignoreCase) {
        return a == b;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAZChar(a[i]) != LowerAZChar(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

int ChainPosition(std::string_view image, std::string_view name, bool ignoreCase) {
    if (SameName(image, name, ignoreCase)) {
        return 0;
    }
    if (image.empty()) {
        return -1;  // every name of the chain of "" is ""
    }
    // A part's name is the image's name with its last character replaced by one character.
    const std::size_t kept = image.size() - LastCharacterLength(image);
    if (name.size() != kept + 1 ||
        !SameName(image.substr(0, kept), name.substr(0, kept), ignoreCase)) {
        return -1;
    }
    // The parts' last characters ("1" to "9", "a" to "n") hold no capital letter.
    const char last = ignoreCase ? LowerAZChar(name.back()) : name.back();
    int position = 1;
    for (int k = 1; k != PartIndexEnd && position < MaxStoredFiles;
         k = NextPartIndex(k), ++position) {
        if (last == static_cast<char>(48 + k)) {
            return position;
        }
    }
    return -1;
}

int PartCount(std::uint64_t size, std::uint64_t partSize) {
    std::uint64_t q = size / partSize;
    if (q == 0) {
        q = 1;
    }
    if (size > partSize && size % partSize != 0) {
        ++q;
    }
    return static_cast<int>(q);
}

namespace {

// The views behind the functions below: listing a store names every file of it several times
// over, so nothing is copied until a caller asks for a string.
std::string_view FileNameView(std::string_view path) {
    for (std::size_t i = path.size(); i > 0; --i) {
        if (platform::IsPathSeparator(path[i - 1])) {
            return path.substr(i);
        }
    }
    return path;
}

// From the last dot of the file name on; empty when the file name has no dot.
std::string_view ExtensionView(std::string_view name) {
    for (std::size_t i = name.size(); i > 0; --i) {
        if (name[i - 1] == '.') {
            return name.substr(i - 1);
        }
        if (platform::IsPathSeparator(name[i - 1])) {
            break;
        }
    }
    return {};
}

// Whether the text, with A to Z taken as a to z, begins with the lower-case prefix.
bool StartsWithLowerAZ(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        if (LowerAZChar(text[i]) != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

bool EqualsLowerAZ(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() && StartsWithLowerAZ(text, lower);
}

}  // namespace

std::string FileName(std::string_view path) {
    return std::string(FileNameView(path));
}

std::string Extension(std::string_view name) {
    return std::string(ExtensionView(name));
}

std::string LowerAZ(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        c = LowerAZChar(c);
    }
    return result;
}

std::uint64_t NameHash(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (char c : text) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    }
    return hash;
}

std::string FileStem(std::string_view name) {
    const std::string_view file = FileNameView(name);
    return std::string(file.substr(0, file.size() - ExtensionView(file).size()));
}

bool IsImageFileName(std::string_view name) {
    return EqualsLowerAZ(ExtensionView(name), ".iso");
}

bool IsPartFileName(std::string_view name) {
    const std::string_view ext = ExtensionView(name);
    return StartsWithLowerAZ(ext, ".is") && !EqualsLowerAZ(ext, ".iso");
}

bool IsSortFolderName(std::string_view name) {
    constexpr std::string_view base = ".iso_temp";
    if (!name.starts_with(base)) {
        return false;
    }
    for (char c : name.substr(base.size())) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

bool IsPartOf(std::string_view image, std::string_view candidate) {
    if (IsImageFileName(candidate)) {
        return false;
    }
    return LowerAZ(FileStem(image)) == LowerAZ(FileStem(candidate));
}

bool IsPlainStoreName(std::string_view name) {
    constexpr std::size_t LongestName = 255;
    if (name.empty() || name.size() > LongestName || name == "." || name == "..") {
        return false;
    }
    return std::none_of(name.begin(), name.end(),
                        [](char c) { return c == '\0' || platform::IsPathSeparator(c); });
}

ImageNameFault ImageNameFaultOf(std::string_view name) {
    if (!IsPlainStoreName(name)) {
        return ImageNameFault::NotPlain;
    }
    if (IsPartFileName(name)) {
        return ImageNameFault::PartName;
    }
    if (!IsImageFileName(name)) {
        return ImageNameFault::NotAnImage;
    }
    return FileStem(name).empty() ? ImageNameFault::NoStem : ImageNameFault::None;
}

std::string ImageNameFaultText(ImageNameFault fault) {
    switch (fault) {
        case ImageNameFault::None:
            return {};
        case ImageNameFault::NotPlain:
            return "the name is no plain file name of at most 255 bytes, so the store cannot hold "
                   "an image of it";
        case ImageNameFault::PartName:
            return "the name is a part file's name: the store would hold it as a part without its "
                   "image, which check --fix removes; rename the file to end in .iso";
        case ImageNameFault::NotAnImage:
            return "the name does not end in .iso, so the store would not list it as an image; "
                   "rename the file to end in .iso";
        case ImageNameFault::NoStem:
            return "the name has nothing before .iso, so no command could name the image; rename "
                   "the file";
    }
    return {};
}

}  // namespace tessaly::store
