#include "store/image_status.h"

#include <algorithm>
#include <array>
#include <numeric>

#include "platform/file.h"
#include "store/letter_case.h"
#include "store/measure.h"

namespace tessaly::store {
namespace {

std::string ChainName(const std::string& image, int position) {
    return ChainNames(image, position + 1).back();
}

}  // namespace

std::vector<ChainProblem> ChainProblems(const std::string& name,
                                        const std::vector<StoredFileInfo>& files,
                                        std::uint64_t partSize, bool ignoreCase) {
    std::vector<ChainProblem> problems;
    // Each position's file; a listing describes every image, so nothing here is allocated.
    std::array<const StoredFileInfo*, MaxStoredFiles> chain{};
    int last = -1;
    for (const auto& file : files) {
        const int position = ChainPosition(name, file.name, ignoreCase);
        if (position < 0 || chain[static_cast<std::size_t>(position)] != nullptr) {
            problems.push_back(
                {FindingKind::OutsideChain, file.name,
                 "is not a name of the chain of " + name + ", so the copy-back never reads it"});
            continue;
        }
        chain[static_cast<std::size_t>(position)] = &file;
        last = std::max(last, position);
    }
    for (int position = 0; position <= last; ++position) {
        const StoredFileInfo* file = chain[static_cast<std::size_t>(position)];
        if (file == nullptr) {
            continue;
        }
        if (position > 0 && chain[static_cast<std::size_t>(position - 1)] == nullptr) {
            problems.push_back({FindingKind::Gap, file->name,
                                "follows the missing " + ChainName(name, position - 1) +
                                    "; the copy-back cannot join " + name});
        }
        if (file->folder) {
            problems.push_back(
                {FindingKind::NotAFile, file->name, "is a folder, not a stored file"});
        } else if (!file->size) {
            problems.push_back(
                {FindingKind::Unreadable, file->name, "cannot be read: " + file->unreadable});
        } else if (*file->size > partSize) {
            problems.push_back({FindingKind::Oversize, file->name,
                                "holds " + std::to_string(*file->size) +
                                    " bytes, more than a stored file may hold (" +
                                    std::to_string(partSize) + ")"});
        } else if (position < last && *file->size != partSize) {
            problems.push_back({FindingKind::ShortPart, file->name,
                                "holds " + std::to_string(*file->size) +
                                    " bytes; every stored file but the last of a chain holds " +
                                    std::to_string(partSize)});
        }
    }
    return problems;
}

namespace {

// The status that the chain's problems give.
ImageStatus StatusFrom(const std::vector<ChainProblem>& problems) {
    if (problems.empty()) {
        return ImageStatus::Complete;
    }
    for (const auto& problem : problems) {
        if (problem.kind == FindingKind::Unreadable) {
            return ImageStatus::Unreadable;
        }
    }
    return ImageStatus::Incomplete;
}

}  // namespace

ImageStatus StatusOf(const std::string& name, const std::vector<StoredFileInfo>& files,
                     std::uint64_t partSize, bool ignoreCase) {
    return StatusFrom(ChainProblems(name, files, partSize, ignoreCase));
}

std::string ImageInfo::Problem() const {
    return problems.empty() ? std::string() : problems.front().file + " " + problems.front().text;
}

namespace {

// measure(name) gives the size of the store's file of that name.
template <class Measure>
ImageInfo Describe(const StoredImage& image, std::uint64_t partSize, Measure measure) {
    ImageInfo info;
    info.name = image.name;
    info.size = 0;
    info.files.reserve(1 + image.parts.size());
    auto add = [&](const std::string& name) {
        auto measured = measure(name);
        StoredFileInfo file{name, std::nullopt};
        if (measured) {
            file.size = measured.value();
        } else {
            file.folder = measured.error().kind == ErrorKind::IsAFolder;
            file.unreadable =
                measured.error().code ? measured.error().code.message() : measured.error().detail;
        }
        if (info.size && file.size) {
            *info.size += *file.size;
        } else {
            info.size.reset();
        }
        info.files.push_back(std::move(file));
    };
    add(image.name);
    for (const auto& part : image.parts) {
        add(part);
    }
    info.problems = ChainProblems(info.name, info.files, partSize, image.ignoreCase);
    info.status = StatusFrom(info.problems);
    // The files in the store may form a whole chain without the ones a sort left away, which
    // may be its last parts: the image is not whole until they are back.
    for (const auto& away : image.stranded) {
        info.problems.push_back(
            {FindingKind::Stranded, away,
             "was left there by an interrupted sort, so " + info.name + " is not whole",
             Remedy::FixOrSortMovesItBack});
        if (info.status == ImageStatus::Complete) {
            info.status = ImageStatus::Incomplete;
        }
    }
    // An undo put the own file back after this file had gone: the files that are there may look
    // like a whole chain of fewer files, and are not.
    for (const auto& lost : image.lost) {
        info.problems.push_back(
            {FindingKind::Gap, lost,
             "is missing: it was gone when an interrupted transfer was undone "
             "and " +
                 info.name + " came back without it; the copy-back cannot join " + info.name});
        if (info.status == ImageStatus::Complete) {
            info.status = ImageStatus::Incomplete;
        }
    }
    if (info.status == ImageStatus::Complete) {
        // A complete chain has each position once: the names as the store spells them, which on
        // a store that ignores case may differ from ChainName in letter case.
        info.chain.resize(info.files.size());
        for (const auto& file : info.files) {
            info.chain[static_cast<std::size_t>(
                ChainPosition(info.name, file.name, image.ignoreCase))] = file.name;
        }
    }
    return info;
}

}  // namespace

ImageInfo DescribeImage(const StoredImage& image, const std::filesystem::path& storeFolder,
                        std::uint64_t partSize) {
    if (auto folder = platform::FolderFiles::Open(storeFolder)) {
        return DescribeImage(image, folder.value(), partSize);
    }
    // A folder that cannot be opened: each file's own measuring says why.
    return Describe(image, partSize, [&](const std::string& name) {
        return platform::File::MeasureStored(storeFolder, name);
    });
}

ImageInfo DescribeImage(const StoredImage& image, const platform::FolderFiles& storeFolder,
                        std::uint64_t partSize) {
    return Describe(image, partSize,
                    [&](const std::string& name) { return storeFolder.MeasureStored(name); });
}

std::vector<ImageInfo> DescribeImages(const std::vector<StoredImage>& images,
                                      const std::filesystem::path& storeFolder,
                                      std::uint64_t partSize) {
    // Described in the order of their files' numbers, where the folder tells them, and returned in
    // the listing's order: on a store of 100,000 files, going through the file system's tables in
    // order spared about a quarter of the time of looking at each file (ext4, whose folder order
    // is a hash of the names); without numbers this is the listing's order.
    std::vector<std::size_t> order(images.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&images](std::size_t a, std::size_t b) {
        return images[a].fileId < images[b].fileId;
    });
    std::vector<ImageInfo> described(images.size());
    auto folder = platform::FolderFiles::Open(storeFolder);
    for (const std::size_t at : order) {
        // A folder that cannot be opened: each file's own measuring says why.
        described[at] = folder ? DescribeImage(images[at], folder.value(), partSize)
                               : DescribeImage(images[at], storeFolder, partSize);
    }
    return described;
}

Result<std::optional<ImageInfo>> FindImage(const std::filesystem::path& storeFolder,
                                           const std::string& name, std::uint64_t partSize) {
    auto listed = ListStore(storeFolder);
    if (!listed) {
        return listed.error();
    }
    for (const auto& image : listed.value()) {
        if (image.name == name) {
            return std::optional<ImageInfo>(DescribeImage(image, storeFolder, partSize));
        }
    }
    return std::optional<ImageInfo>();
}

Result<std::optional<ImageInfo>> FindImageNamed(const std::filesystem::path& storeFolder,
                                                std::string_view name, std::uint64_t partSize) {
    auto listed = ListStore(storeFolder);
    if (!listed) {
        return listed.error();
    }
    if (const StoredImage* image = ImageNamed(listed.value(), name)) {
        return std::optional<ImageInfo>(DescribeImage(*image, storeFolder, partSize));
    }
    return std::optional<ImageInfo>();
}

const char* StatusWord(ImageStatus status) {
    switch (status) {
        case ImageStatus::Complete:
            return "complete";
        case ImageStatus::Incomplete:
            return "incomplete";
        case ImageStatus::Unreadable:
            return "unreadable";
    }
    return "unreadable";
}

}  // namespace tessaly::store
