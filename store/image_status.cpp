#include "store/image_status.h"

#include <map>

#include "platform/file.h"
#include "store/letter_case.h"
#include "store/measure.h"

namespace tessaly::store {
namespace {

// The position of a name in the image's chain (0 for the own name), or -1 outside it.
int ChainPosition(const std::string& image, const std::string& name, bool ignoreCase) {
    const std::string key = NameKey(name, ignoreCase);
    const std::vector<std::string> chain = ChainNames(image);
    for (std::size_t position = 0; position < chain.size(); ++position) {
        if (NameKey(chain[position], ignoreCase) == key) {
            return static_cast<int>(position);
        }
    }
    return -1;
}

std::string ChainName(const std::string& image, int position) {
    return ChainNames(image, position + 1).back();
}

}  // namespace

std::vector<ChainProblem> ChainProblems(const std::string& name,
                                        const std::vector<StoredFileInfo>& files,
                                        std::uint64_t partSize, bool ignoreCase) {
    std::vector<ChainProblem> problems;
    std::map<int, const StoredFileInfo*> chain;
    for (const auto& file : files) {
        int position = ChainPosition(name, file.name, ignoreCase);
        if (position < 0 || chain.contains(position)) {
            problems.push_back(
                {FindingKind::OutsideChain, file.name,
                 "is not a name of the chain of " + name + ", so the copy-back never reads it"});
            continue;
        }
        chain[position] = &file;
    }
    if (chain.empty()) {
        return problems;
    }
    const int last = chain.rbegin()->first;
    for (const auto& [position, file] : chain) {
        if (position > 0 && !chain.contains(position - 1)) {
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
    std::vector<ImageInfo> described;
    described.reserve(images.size());
    auto folder = platform::FolderFiles::Open(storeFolder);
    for (const StoredImage& image : images) {
        // A folder that cannot be opened: each file's own measuring says why.
        described.push_back(folder ? DescribeImage(image, folder.value(), partSize)
                                   : DescribeImage(image, storeFolder, partSize));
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
