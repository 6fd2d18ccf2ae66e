// The listing of a store folder that someone else filled: entries named from the input (image
// and part names in any letter case, transfer files, sort folders, any bytes), of every type
// (files of any size, folders, links out of the store, pipes, sockets). Listing, describing,
// checking and fixing must not crash or block; an image called complete has every file of its
// chain, each a regular file of the right size; all readers agree on what is complete; and
// nothing outside the store changes.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_check.h"
#include "scratch.h"
#include "store/check.h"
#include "store/fix.h"
#include "store/image_status.h"
#include "store/letter_case.h"
#include "store/listing.h"
#include "store/naming.h"
#include "store/store_reading.h"
#include "store/transfer_names.h"

namespace {

using namespace tessaly::store;
namespace fs = std::filesystem;
namespace fuzz = tessaly::fuzz;

constexpr std::uint64_t Part = 8;  // small parts: chains of a few bytes a file

constexpr fuzz::EntryKind Kinds[] = {fuzz::EntryKind::File,       fuzz::EntryKind::File,
                                     fuzz::EntryKind::File,       fuzz::EntryKind::File,
                                     fuzz::EntryKind::Folder,     fuzz::EntryKind::FileLink,
                                     fuzz::EntryKind::FolderLink, fuzz::EntryKind::DanglingLink,
                                     fuzz::EntryKind::Fifo,       fuzz::EntryKind::Socket};

// A name of the kind a store holds, most of them of a few stems so that chains form.
std::string EntryName(FuzzedDataProvider& input, std::uint32_t run) {
    const char* stems[] = {"movie", "Movie", "MOVIE", "a", "\xC3\xA9t\xC3\xA9", ""};
    const std::string stem = stems[input.ConsumeIntegralInRange<int>(0, 5)];
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0:
        case 1:
        case 2: {
            const char* ext[] = {".iso", ".ISO", ".Iso"};
            const std::string image = stem + ext[input.ConsumeIntegralInRange<int>(0, 2)];
            const int k = input.ConsumeIntegralInRange<int>(0, MaxStoredFiles + 2);
            std::string name = ChainNames(
                image, MaxStoredFiles)[static_cast<std::size_t>(std::min(k, MaxStoredFiles - 1))];
            if (k >= MaxStoredFiles) {
                name.back() = k == MaxStoredFiles ? 'o' : 'z';  // beyond the chain: .iso, .isz
            }
            if (input.ConsumeBool()) {
                name = LowerAZ(name);
            }
            return name;
        }
        case 3: {
            const std::string image = stem + ".iso";
            const int position = input.ConsumeIntegralInRange<int>(0, 31);
            const std::string key = ChainKey(image);
            return input.ConsumeBool() ? LockFileName(key)
                                       : TempFileName(key, run, position, image);
        }
        case 4: {
            const char* fixed[] = {".iso_temp", ".iso_temp7", ".~lock-store", ".~lock-sort", "_iso",
                                   ".",         ".."};
            return fixed[input.ConsumeIntegralInRange<int>(0, 6)];
        }
        default:
            return input.ConsumeRandomLengthString(260);
    }
}

// The images a crafted cut record may name: those of the stems above.
const char* const CutImages[] = {"movie.iso", "MOVIE.ISO", "Movie.iso", "a.iso", "a.ISO"};

bool IsFolder(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool SameName(const std::string& a, const std::string& b, bool ignoreCase) {
    return ignoreCase ? LowerAZ(a) == LowerAZ(b) : a == b;
}

// An image the readers call complete holds its whole chain, each file regular and of its size.
void CheckComplete(const ImageInfo& image, const fs::path& store, bool ignoreCase) {
    if (image.status != ImageStatus::Complete) {
        FUZZ_CHECK(!image.problems.empty());
        return;
    }
    FUZZ_CHECK(image.problems.empty() && !image.chain.empty() && image.size);
    const auto names = ChainNames(image.name, static_cast<int>(image.chain.size()));
    FUZZ_CHECK(names.size() == image.chain.size());
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < image.chain.size(); ++i) {
        FUZZ_CHECK(SameName(image.chain[i], names[i], ignoreCase));
        struct stat st {};
        FUZZ_CHECK(::lstat((store / fuzz::PathOfBytes(image.chain[i])).c_str(), &st) == 0);
        FUZZ_CHECK(S_ISREG(st.st_mode));
        const auto bytes = static_cast<std::uint64_t>(st.st_size);
        if (i + 1 < image.chain.size()) {
            FUZZ_CHECK(bytes == Part);
        } else {
            FUZZ_CHECK(bytes <= Part);
        }
        total += bytes;
    }
    FUZZ_CHECK(*image.size == total);
}

// What interrupted runs left, as FindLeftovers promises it: CheckStore's findings of those kinds
// (and of journals and locks that no run wrote so) in its order; orphans apart.
std::vector<std::pair<FindingKind, std::string>> LeftoversOf(
    const std::vector<std::pair<FindingKind, std::string>>& check, bool orphans) {
    std::vector<std::pair<FindingKind, std::string>> leftovers;
    for (const auto& finding : check) {
        const bool orphan = finding.first == FindingKind::Orphan;
        const bool leftover = finding.first == FindingKind::TransferLeftover ||
                              finding.first == FindingKind::TransferUnfinished ||
                              finding.first == FindingKind::TempFolder ||
                              finding.first == FindingKind::SortLeftover ||
                              finding.first == FindingKind::Malformed;
        if (orphans ? orphan : leftover) {
            leftovers.push_back(finding);
        }
    }
    return leftovers;
}

std::vector<std::pair<FindingKind, std::string>> KindsAndFiles(
    const std::vector<Finding>& findings) {
    std::vector<std::pair<FindingKind, std::string>> list;
    for (const auto& finding : findings) {
        list.emplace_back(finding.kind, finding.file);
    }
    return list;
}

std::map<std::string, ImageStatus> Statuses(const std::vector<ImageInfo>& images) {
    std::map<std::string, ImageStatus> statuses;
    for (const auto& image : images) {
        statuses.emplace(image.name, image.status);
    }
    return statuses;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto& root = fuzz::FreshScratch();
    const fs::path outside = root / "outside";
    const fs::path store = root / "_iso";
    fs::create_directory(outside);
    fuzz::MakeEntry(outside, "file", fuzz::EntryKind::File, std::string(Part, 'o'), {});
    fs::create_directory(outside / "folder");
    fs::create_directory(store);

    const bool ignoreCase = input.ConsumeBool();
    const bool fix = input.ConsumeIntegralInRange<int>(0, 3) == 0;
    const auto run = input.ConsumeIntegral<std::uint32_t>();
    const int count = input.ConsumeIntegralInRange<int>(0, 16);
    // A folder that ignores case holds one entry of names that differ only in case: here, the
    // first made.
    std::set<std::string> made;
    std::vector<std::string> cutImages;  // images that a cut record of their key names
    for (int i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        const std::string name = EntryName(input, run);
        // An entry's name has no "/" (nor NUL): a name with one would make a file elsewhere.
        if (!IsPlainStoreName(name) || !made.insert(NameKey(name, ignoreCase)).second) {
            continue;
        }
        const auto kind = Kinds[input.ConsumeIntegralInRange<int>(0, 9)];
        const auto bytes = input.ConsumeIntegralInRange<std::size_t>(0, 2 * Part);
        // Files in a sort's folder are a stranded chain's.
        if (kind == fuzz::EntryKind::Folder && IsSortFolderName(name) && input.ConsumeBool()) {
            const std::string inside = EntryName(input, run);
            if (fuzz::MakeEntry(store, name, kind, "", {}) && IsPlainStoreName(inside)) {
                fuzz::MakeEntry(store / name, inside, fuzz::EntryKind::File,
                                std::string(bytes, 'x'), {});
            }
            continue;
        }
        std::string text(bytes, 'x');
        // Under a cut record's name, the record an undo writes: an image of the name's key in
        // either case of its extension, and a file of its chain that it lost.
        const auto file = ParseTransferFileName(name);
        if (file && file->kind == TransferFileKind::Cut && kind == fuzz::EntryKind::File &&
            input.ConsumeBool()) {
            const std::string image =
                CutImages[input.ConsumeIntegralInRange<std::size_t>(0, std::size(CutImages) - 1)];
            const std::string lost =
                ChainNames(image)[input.ConsumeIntegralInRange<std::size_t>(1, 5)];
            text = "tessaly-cut 1\n" + image + " " + lost + "\nend\n";
            if (ChainKey(image) == file->key) {
                cutImages.push_back(image);
            }
        }
        const fs::path target =
            kind == fuzz::EntryKind::FolderLink ? outside / "folder" : outside / "file";
        fuzz::MakeEntry(store, name, kind, text, target);
    }
    const std::string outsideBefore = fuzz::Snapshot(outside);
    // Replaying a finding with TESSALY_FUZZ_SHOW=1 shows the store it made and what check says.
    const bool show = std::getenv("TESSALY_FUZZ_SHOW") != nullptr;
    if (show) {
        std::fprintf(stderr, "store:\n%s", fuzz::Snapshot(store).c_str());
        for (const auto& finding : CheckStore(store, Part, false)) {
            std::fprintf(stderr, "check: %s %s: %s\n", KindName(finding.kind), finding.file.c_str(),
                         finding.text.c_str());
        }
        for (const auto& finding : FindLeftovers(store, Part)) {
            std::fprintf(stderr, "leftover: %s %s\n", KindName(finding.kind), finding.file.c_str());
        }
    }

    auto listed = ListStore(store, ignoreCase);
    FUZZ_CHECK(listed);
    std::set<std::string> taken;  // every file belongs to one image at most
    for (const auto& image : listed.value()) {
        if (show) {
            std::fprintf(stderr, "listed (ignoring case: %d): %s with %zu parts\n", ignoreCase,
                         image.name.c_str(), image.parts.size());
        }
        FUZZ_CHECK(IsImageFileName(image.name));
        FUZZ_CHECK(taken.insert(NameKey(image.name, ignoreCase)).second);
        for (const auto& part : image.parts) {
            FUZZ_CHECK(taken.insert(NameKey(part, ignoreCase)).second);
            FUZZ_CHECK(SameName(FileStem(part), FileStem(image.name), ignoreCase));
        }
    }
    const auto described = DescribeImages(listed.value(), store, Part);
    FUZZ_CHECK(described.size() == listed.value().size());
    for (const auto& image : described) {
        CheckComplete(image, store, ignoreCase);
        // An image that an undo's record says lost a file is never complete while it lasts.
        for (const auto& cut : cutImages) {
            if (SameName(cut, image.name, ignoreCase)) {
                FUZZ_CHECK(image.status != ImageStatus::Complete);
            }
        }
    }
    CheckStore(store, Part, ignoreCase);

    // The reading of the window, with the volume's own answer on case, agrees with the listing.
    const auto reading = ReadStore(store, Part);
    FUZZ_CHECK(reading.images);
    for (const auto& image : reading.images.value()) {
        CheckComplete(image, store, false);
        for (const auto& cut : cutImages) {
            FUZZ_CHECK(cut != image.name || image.status != ImageStatus::Complete);
        }
    }
    const auto plain = ListStore(store, false);
    FUZZ_CHECK(plain);
    FUZZ_CHECK(Statuses(DescribeImages(plain.value(), store, Part)) ==
               Statuses(reading.images.value()));
    // One reading, three readers: the window's leftovers, FindLeftovers and check agree.
    const auto leftovers = KindsAndFiles(FindLeftovers(store, Part));
    FUZZ_CHECK(KindsAndFiles(reading.leftovers) == leftovers);
    const auto check = KindsAndFiles(CheckStore(store, Part, false));
    FUZZ_CHECK(LeftoversOf(check, false) == LeftoversOf(leftovers, false));
    // Its orphans are those that a fix removes: never folders, among those check reports.
    for (const auto& orphan : LeftoversOf(leftovers, true)) {
        FUZZ_CHECK(std::find(check.begin(), check.end(), orphan) != check.end());
        FUZZ_CHECK(!IsFolder(store / fuzz::PathOfBytes(orphan.second)));
    }

    if (fix) {
        FixStore(store);
        // A fix never takes image data: what was complete stays complete.
        const auto after = ListStore(store, false);
        FUZZ_CHECK(after);
        const auto afterImages = DescribeImages(after.value(), store, Part);
        for (const auto& image : afterImages) {
            CheckComplete(image, store, false);  // what a fix completed is whole too
        }
        const auto afterStatuses = Statuses(afterImages);
        for (const auto& [name, status] : Statuses(reading.images.value())) {
            if (status == ImageStatus::Complete) {
                const auto it = afterStatuses.find(name);
                FUZZ_CHECK(it != afterStatuses.end() && it->second == ImageStatus::Complete);
            }
        }
    }
    FUZZ_CHECK(fuzz::Snapshot(outside) == outsideBefore);
    return 0;
}
