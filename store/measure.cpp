#include "measure.h"

#include "file.h"
#include "naming.h"
#include "paths.h"
#include "volumes.h"

namespace tessaly::store {

Result<std::uint64_t> FileSizeOf(const std::filesystem::path& path) {
    auto file = platform::File::OpenRead(path);
    if (!file) {
        return file.error();
    }
    return file.value().Size();
}

std::uint64_t PartsTotalSize(const std::filesystem::path& folder, std::string_view image) {
    std::uint64_t sum = 0;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string name = platform::Utf8FromPath(it->path().filename());
        if (!IsPartFileName(name) || !IsPartOf(image, name)) {
            continue;
        }
        if (auto size = FileSizeOf(it->path())) {
            sum += size.value();
        }
    }
    return sum;
}

std::uint64_t DriveFreeBytes(const std::filesystem::path& path) {
    return platform::FreeBytes(path).value_or(0);
}

}  // namespace tessaly::store
