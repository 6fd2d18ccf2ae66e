/*
 * Asks the platform layer for a file's size and hands its value or error back unchanged.
 */
#include "store/measure.h"

#include "platform/file.h"

namespace tessaly::store {

Result<std::uint64_t> FileSizeOf(const std::filesystem::path& path) {
    return platform::File::MeasureRegular(path);
}

Result<std::uint64_t> StoredFileSizeOf(const std::filesystem::path& path) {
    return platform::File::MeasureStored(path);
}

}  // namespace tessaly::store
