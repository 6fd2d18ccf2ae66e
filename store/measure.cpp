#include "store/measure.h"

#include "platform/file.h"
#include "platform/paths.h"
#include "platform/volumes.h"
#include "store/naming.h"

namespace tessaly::store {

Result<std::uint64_t> FileSizeOf(const std::filesystem::path& path) {
    return platform::File::MeasureRegular(path);
}

Result<std::uint64_t> StoredFileSizeOf(const std::filesystem::path& path) {
    return platform::File::MeasureStored(path);
}

namespace {

// Sums the measurable entries of the folder whose names the test accepts.
template <class Accept>
std::uint64_t TotalSizeOf(const std::filesystem::path& folder, Accept accept) {
    std::uint64_t sum = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (!accept(platform::Utf8FromPath(it->path().filename()))) {
            continue;
        }
        if (auto size = StoredFileSizeOf(it->path())) {
            sum += size.value();
        }
    }
    return sum;
}

}  // namespace

std::uint64_t PartsTotalSize(const std::filesystem::path& folder, std::string_view image) {
    return TotalSizeOf(folder, [image](const std::string& name) {
        return IsPartFileName(name) && IsPartOf(image, name);
    });
}

std::uint64_t StemEntriesTotalSize(const std::filesystem::path& folder, std::string_view image) {
    return TotalSizeOf(folder, [image](const std::string& name) { return IsPartOf(image, name); });
}

}  // namespace tessaly::store
