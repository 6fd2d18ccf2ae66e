#include "volumes.h"

#include <sys/statvfs.h>

namespace tessaly::platform {

std::optional<std::uint64_t> FreeBytes(const std::filesystem::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    if (st.f_blocks == 0) {
        return std::nullopt;  // the file system does not report its size (some FUSE drivers)
    }
    return static_cast<std::uint64_t>(st.f_bfree) * static_cast<std::uint64_t>(st.f_frsize);
}

}  // namespace tessaly::platform
