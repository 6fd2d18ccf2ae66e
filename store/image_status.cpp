#include "image_status.h"

#include "measure.h"
#include "paths.h"

namespace tessaly::store {
namespace {

// The position of a name in the image's chain (0 for the own name), or -1 outside it.
int ChainPosition(const std::string& image, const std::string& name) {
    int k = 0;
    for (int position = 0; position < MaxStoredFiles; ++position) {
        if (PartName(image, k) == name) {
            return position;
        }
        k = NextPartIndex(k);
    }
    return -1;
}

}  // namespace

ImageStatus StatusOf(const std::string& name, const std::vector<StoredFileInfo>& files,
                     std::uint64_t partSize) {
    std::vector<const StoredFileInfo*> chain(files.size(), nullptr);
    for (const auto& file : files) {
        if (!file.size) {
            return ImageStatus::Unreadable;
        }
    }
    for (const auto& file : files) {
        int position = ChainPosition(name, file.name);
        if (position < 0 || static_cast<std::size_t>(position) >= files.size() ||
            chain[static_cast<std::size_t>(position)] != nullptr) {
            return ImageStatus::Incomplete;  // outside the chain, or a gap before it
        }
        chain[static_cast<std::size_t>(position)] = &file;
    }
    for (std::size_t i = 0; i < chain.size(); ++i) {
        bool last = i + 1 == chain.size();
        std::uint64_t size = *chain[i]->size;
        if (last ? size > partSize : size != partSize) {
            return ImageStatus::Incomplete;
        }
    }
    return ImageStatus::Complete;
}

ImageInfo DescribeImage(const StoredImage& image, const std::filesystem::path& storeFolder,
                        std::uint64_t partSize) {
    ImageInfo info;
    info.name = image.name;
    info.size = 0;
    auto add = [&](const std::string& name) {
        auto measured = FileSizeOf(platform::JoinPath(storeFolder, name));
        StoredFileInfo file{name, std::nullopt};
        if (measured) {
            file.size = measured.value();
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
    info.status = StatusOf(info.name, info.files, partSize);
    return info;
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
