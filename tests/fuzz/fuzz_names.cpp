// The store's names: chain positions, stems and extensions, the letter-case rule, the names of a
// transfer's files. Names come from the device, so every function takes any bytes; the checks
// compare the fast tests of the listing with the plain definitions they stand for.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "store/letter_case.h"
#include "store/naming.h"
#include "store/transfer_names.h"

namespace {

using namespace tessaly::store;

bool SameName(std::string_view a, std::string_view b, bool ignoreCase) {
    return ignoreCase ? LowerAZ(a) == LowerAZ(b) : a == b;
}

// ChainPosition as its description puts it: the first chain name that is this name.
int PositionAmongChainNames(std::string_view image, std::string_view name, bool ignoreCase) {
    const auto chain = ChainNames(image);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (SameName(chain[i], name, ignoreCase)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CheckLowerAZ(std::string_view text) {
    const std::string lower = LowerAZ(text);
    FUZZ_CHECK(lower.size() == text.size());
    FUZZ_CHECK(LowerAZ(lower) == lower);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        FUZZ_CHECK(lower[i] == (c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c));
    }
    FUZZ_CHECK(NameKey(text, true) == lower);
    FUZZ_CHECK(NameKey(text, false) == text);
}

void CheckStemAndExtension(std::string_view name) {
    const std::string file = FileName(name);
    FUZZ_CHECK(file.find('/') == std::string::npos);
    FUZZ_CHECK(std::string_view(name).ends_with(file));
    const std::string ext = Extension(name);
    const std::string stem = FileStem(name);
    FUZZ_CHECK(stem + ext == file);
    FUZZ_CHECK(ext.empty() || ext[0] == '.');
    FUZZ_CHECK(ext.find('.', 1) == std::string::npos);
    FUZZ_CHECK(!(IsImageFileName(name) && IsPartFileName(name)));
    FUZZ_CHECK(IsImageFileName(name) == (LowerAZ(ext) == ".iso"));
    FUZZ_CHECK(IsPartFileName(name) == (LowerAZ(ext).starts_with(".is") && LowerAZ(ext) != ".iso"));
    // Names that differ only in case of A to Z are of one kind.
    FUZZ_CHECK(IsImageFileName(LowerAZ(name)) == IsImageFileName(name));
    FUZZ_CHECK(IsPartFileName(LowerAZ(name)) == IsPartFileName(name));
}

void CheckPlainName(std::string_view name) {
    const bool plain = !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
                       name.find('/') == std::string_view::npos &&
                       name.find('\0') == std::string_view::npos;
    FUZZ_CHECK(IsPlainStoreName(name) == plain);
}

void CheckChain(std::string_view image, std::string_view name, bool ignoreCase) {
    FUZZ_CHECK(ChainPosition(image, name, ignoreCase) ==
               PositionAmongChainNames(image, name, ignoreCase));
    const auto chain = ChainNames(image);
    FUZZ_CHECK(chain.size() == static_cast<std::size_t>(MaxStoredFiles));
    for (std::size_t i = 0; i < chain.size(); ++i) {
        // Every chain name maps back to its place (the first, where an image's own name is
        // also one of its part names), in any letter case where case is ignored.
        const int position = ChainPosition(image, chain[i], ignoreCase);
        FUZZ_CHECK(position >= 0 && position <= static_cast<int>(i));
        FUZZ_CHECK(SameName(chain[static_cast<std::size_t>(position)], chain[i], ignoreCase));
        if (ignoreCase) {
            FUZZ_CHECK(ChainPosition(image, LowerAZ(chain[i]), true) == position);
        }
        if (i > 0 && IsImageFileName(image)) {
            // A part of an image is a part file of its stem, never an image.
            FUZZ_CHECK(IsPartFileName(chain[i]));
            FUZZ_CHECK(IsPartOf(image, chain[i]));
            FUZZ_CHECK(FileStem(chain[i]) == FileStem(image));
        }
        // Every name of one chain shares its transfer's key and lock.
        FUZZ_CHECK(ChainKey(chain[i]) == ChainKey(image));
    }
    FUZZ_CHECK(ChainKey(LowerAZ(image)) == ChainKey(image));
}

void CheckTransferNames(std::string_view image, std::string_view name, std::uint32_t run,
                        int position) {
    const std::string key = ChainKey(image);
    FUZZ_CHECK(key.size() == 6);
    const auto lock = ParseTransferFileName(LockFileName(key));
    FUZZ_CHECK(lock && lock->kind == TransferFileKind::Lock && lock->key == key);

    const std::string temp = TempFileName(key, run, position, name);
    FUZZ_CHECK(IsPlainStoreName(temp));
    FUZZ_CHECK(!IsImageFileName(temp) && !IsPartFileName(temp));
    const auto parsed = ParseTransferFileName(temp);
    // The probe's position holds a stem after the key: a name of "~" there is no probe.
    if (position == ProbePosition) {
        FUZZ_CHECK(!parsed);
    } else {
        FUZZ_CHECK(parsed && parsed->key == key && parsed->run == (run & 0xFFFFF));
        const TransferFileKind expected = position == AsidePosition     ? TransferFileKind::Aside
                                          : position == JournalPosition ? TransferFileKind::Journal
                                          : position == UndoPosition    ? TransferFileKind::Undo
                                          : position == CutPosition     ? TransferFileKind::Cut
                                          : position == ResumePosition  ? TransferFileKind::Resume
                                                                        : TransferFileKind::Temp;
        FUZZ_CHECK(parsed->kind == expected && parsed->position == position);
    }
    // The same run, position and key give the same temporary name, however long the name.
    FUZZ_CHECK(TempFileName(key, run & 0xFFFFF, position, name) == temp);

    // Any name the listing reads: one it takes for a transfer's file is none of an image's.
    if (const auto file = ParseTransferFileName(name)) {
        FUZZ_CHECK(name.starts_with(".~"));
        FUZZ_CHECK(!IsImageFileName(name) && !IsPartFileName(name));
        FUZZ_CHECK(file->key.size() == 6);
        if (file->kind == TransferFileKind::Lock) {
            FUZZ_CHECK(LockFileName(file->key) == name);
        }
    }
}

// The probe of an image's name: a temporary file of the run and key, no image or part name, read
// back only for the key of its stem; and every name read as a probe is the probe of its stem.
void CheckProbe(std::string_view image, std::string_view name, std::uint32_t run,
                std::string_view otherKey) {
    const std::string key = ChainKey(image);
    const std::string stem = FileStem(image);
    const auto probe = NameProbeFileName(key, run, image);
    // No probe for a name that is not plain: a long extension or a separator after a short stem.
    FUZZ_CHECK(probe.has_value() == (!stem.empty() && IsPlainStoreName(image) &&
                                     2 + 1 + 4 + 6 + stem.size() + 2 <= 255));
    if (probe) {
        FUZZ_CHECK(probe->starts_with(".~") && probe->ends_with(stem + ".~"));
        FUZZ_CHECK(!IsImageFileName(*probe) && !IsPartFileName(*probe));
        FUZZ_CHECK(probe->find('/') == std::string::npos);
        const bool ofItsKey = IsPlainStoreName(stem + ".iso") && ChainKey(stem + ".iso") == key;
        // An image name's probe is always one of its own key.
        if (IsImageFileName(image) && IsPlainStoreName(image)) {
            FUZZ_CHECK(ofItsKey);
        }
        const auto parsed = ParseTransferFileName(*probe);
        FUZZ_CHECK(parsed.has_value() == ofItsKey);
        if (parsed) {
            FUZZ_CHECK(IsPlainStoreName(*probe));
            FUZZ_CHECK(parsed->kind == TransferFileKind::Temp && parsed->key == key &&
                       parsed->run == (run & 0xFFFFF));
        }
        // The same stem under another key is no probe of it.
        if (const auto other = NameProbeFileName(otherKey, run, image)) {
            const bool sameKey = ChainKey(stem + ".iso") == otherKey;
            FUZZ_CHECK(ParseTransferFileName(*other).has_value() ==
                       (sameKey && IsPlainStoreName(stem + ".iso")));
        }
    }
    // A name read as a probe (the probe's position, more than "~" after the key) is the probe of
    // its stem for its key and run.
    if (const auto file = ParseTransferFileName(name);
        file && name.size() > 13 && name[2] == 's' &&
        name.substr(13).find_first_not_of('~') != std::string_view::npos) {
        FUZZ_CHECK(file->kind == TransferFileKind::Temp);
        const std::string_view itsStem = name.substr(13, name.size() - 15);
        FUZZ_CHECK(name.ends_with(".~") && IsPlainStoreName(std::string(itsStem) + ".iso"));
        FUZZ_CHECK(ChainKey(std::string(itsStem) + ".iso") == file->key);
        const auto again = NameProbeFileName(file->key, file->run, std::string(itsStem) + ".iso");
        FUZZ_CHECK(again && *again == name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool ignoreCase = input.ConsumeBool();
    const auto run = input.ConsumeIntegral<std::uint32_t>();
    const int position = input.ConsumeIntegralInRange<int>(0, 31);
    const std::string image = input.ConsumeRandomLengthString(300);
    const std::string name = input.ConsumeRemainingBytesAsString();

    for (const std::string& text : {image, name}) {
        CheckLowerAZ(text);
        CheckStemAndExtension(text);
        CheckPlainName(text);
    }
    CheckChain(image, name, ignoreCase);
    CheckTransferNames(image, name, run, position);
    CheckProbe(image, name, run, ChainKey(name));
    return 0;
}
