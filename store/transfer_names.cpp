#include "store/transfer_names.h"

#include <algorithm>
#include <random>

#include "store/naming.h"

namespace tessaly::store {
namespace {

constexpr std::string_view Prefix = ".~";
constexpr std::string_view LockPrefix = ".~lock-";
constexpr std::size_t KeyLength = 6;
constexpr std::size_t RunLength = 4;
constexpr std::size_t CoreLength = 2 + 1 + RunLength + KeyLength;  // 13: one FAT name entry
constexpr std::size_t LongestName = 255;

constexpr std::string_view Digits = "0123456789abcdefghijklmnopqrstuv";  // 5 bits each

// Fills from the right and drops the bits that do not fit: 33 in four digits gives "0011", and
// four digits keep the low 20 bits.
std::string Base32(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    for (std::size_t i = digits; i > 0; --i, value >>= 5) {
        text[i - 1] = Digits[value & 31];
    }
    return text;
}

// Expects text that IsBase32 accepted, as the result of find is not tested.
std::uint32_t FromBase32(std::string_view text) {
    std::uint32_t value = 0;
    for (char c : text) {
        value = (value << 5) | static_cast<std::uint32_t>(Digits.find(c));
    }
    return value;
}

bool IsBase32(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return Digits.find(c) != std::string_view::npos; });
}

// Characters of the name as FAT counts them: UTF-16 code units.
std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (char c : utf8) {
        auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) {
            units += byte >= 0xF0 ? 2 : 1;  // a 4-byte sequence is a surrogate pair
        }
    }
    return units;
}

// What a probe's name holds after its key: a stem, then ProbeEnd, whose extension ".~" no listing
// takes for an image or a part.
constexpr std::string_view ProbeEnd = ".~";

}  // namespace

std::string ChainKey(std::string_view imageName) {
    // The name without its last character: PartName(name, 1) less the character it put there.
    std::string base = PartName(imageName, 1);
    if (!base.empty()) {
        base.pop_back();
    }
    // Six digits hold 30 bits, so the shift folds higher bits of the hash into those kept.
    // Different names can still share a key.
    const std::uint64_t hash = NameHash(LowerAZ(base));
    return Base32(hash ^ (hash >> 30), KeyLength);
}

std::string LockFileName(std::string_view key) {
    return std::string(LockPrefix) + std::string(key);
}

std::string TempFileName(std::string_view key, std::uint32_t run, int position,
                         std::string_view chainName) {
    std::string name = std::string(Prefix) + Digits[static_cast<std::size_t>(position) & 31] +
                       Base32(run, RunLength) + std::string(key);
    // Rounds up to whole groups: a chain name of 20 units gives (20 + 12) / 13 = 2 groups, so 26
    // characters. Twenty groups would make 260, which is cut to 255 and still takes 20 entries.
    std::size_t groups = std::max<std::size_t>(1, (Utf16Length(chainName) + 12) / 13);
    name.resize(std::min(groups * CoreLength, LongestName), '~');
    return name;
}

std::optional<std::string> NameProbeFileName(std::string_view key, std::uint32_t run,
                                             std::string_view imageName) {
    const std::string stem = FileStem(imageName);
    if (stem.empty()) {
        return std::nullopt;
    }
    std::string name = std::string(Prefix) + Digits[ProbePosition] + Base32(run, RunLength) +
                       std::string(key) + stem + std::string(ProbeEnd);
    // A name that is no plain name (on Windows a ":" in it would name a stream of another file)
    // is refused before any file is made, as the image's name is.
    if (name.size() > LongestName || !IsPlainStoreName(imageName)) {
        return std::nullopt;
    }
    return name;
}

std::uint32_t NewRunNumber() {
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

namespace {

// Whether `rest` is a stem and ProbeEnd, the stem of an image name whose key is `key`.
bool IsProbeOfKey(std::string_view rest, std::string_view key) {
    if (rest.size() <= ProbeEnd.size() || !rest.ends_with(ProbeEnd)) {
        return false;
    }
    const std::string_view stem = rest.substr(0, rest.size() - ProbeEnd.size());
    // The image's name, not its stem, is the plain name: the stem of "..iso" is ".".
    const std::string image = std::string(stem) + ".iso";
    return IsPlainStoreName(image) && ChainKey(image) == key;
}

}  // namespace

std::optional<TransferFile> ParseTransferFileName(std::string_view name) {
    if (name.size() == LockPrefix.size() + KeyLength && name.starts_with(LockPrefix) &&
        IsBase32(name.substr(LockPrefix.size()))) {
        return TransferFile{TransferFileKind::Lock, std::string(name.substr(LockPrefix.size())), 0};
    }
    if (name.size() < CoreLength || !name.starts_with(Prefix) ||
        !IsBase32(name.substr(Prefix.size(), CoreLength - Prefix.size()))) {
        return std::nullopt;
    }
    const char position = name[Prefix.size()];
    // After the key: "~" only, but for a probe, which carries the stem of a name of its key.
    const std::string_view rest = name.substr(CoreLength);
    if (position == Digits[ProbePosition]
            ? !IsProbeOfKey(rest, name.substr(CoreLength - KeyLength, KeyLength))
            : rest.find_first_not_of('~') != std::string_view::npos) {
        return std::nullopt;
    }
    const auto kind = position == Digits[AsidePosition]     ? TransferFileKind::Aside
                      : position == Digits[JournalPosition] ? TransferFileKind::Journal
                      : position == Digits[UndoPosition]    ? TransferFileKind::Undo
                      : position == Digits[CutPosition]     ? TransferFileKind::Cut
                      : position == Digits[ResumePosition]  ? TransferFileKind::Resume
                                                            : TransferFileKind::Temp;
    return TransferFile{kind, std::string(name.substr(CoreLength - KeyLength, KeyLength)),
                        FromBase32(name.substr(Prefix.size() + 1, RunLength)),
                        static_cast<int>(Digits.find(position))};
}

}  // namespace tessaly::store
