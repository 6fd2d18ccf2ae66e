#include "support/same_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

constexpr off_t kChunk = 1 << 20;

// A file open for reading, closed at the end of its scope.
struct ReadFd {
    explicit ReadFd(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadFd() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    ReadFd(const ReadFd&) = delete;
    ReadFd& operator=(const ReadFd&) = delete;
    int fd;
};

// The first offset from `from` on that may hold data; `end` when only holes follow. A file
// system that cannot tell (an error other than ENXIO) has data everywhere.
off_t NextData(int fd, off_t from, off_t end) {
    off_t at = ::lseek(fd, from, SEEK_DATA);
    if (at < 0) {
        return errno == ENXIO ? end : from;
    }
    return std::min(at, end);
}

// True when `length` bytes of a from aFrom equal those of b from bFrom.
bool SameRange(int a, off_t aFrom, int b, off_t bFrom, off_t length) {
    std::vector<char> x(kChunk);
    std::vector<char> y(kChunk);
    off_t done = 0;
    while (done < length) {
        // Up to the first data of either file both read as zeros.
        done = std::max(done, std::min(NextData(a, aFrom + done, aFrom + length) - aFrom,
                                       NextData(b, bFrom + done, bFrom + length) - bFrom));
        if (done >= length) {
            break;
        }
        auto n = static_cast<std::size_t>(std::min(kChunk, length - done));
        if (::pread(a, x.data(), n, aFrom + done) != static_cast<ssize_t>(n) ||
            ::pread(b, y.data(), n, bFrom + done) != static_cast<ssize_t>(n) ||
            std::memcmp(x.data(), y.data(), n) != 0) {
            return false;
        }
        done += static_cast<off_t>(n);
    }
    return true;
}

}  // namespace

bool SameBytes(const std::vector<fs::path>& files, const fs::path& source) {
    ReadFd expected(source);
    std::error_code ec;
    const auto sourceSize = static_cast<off_t>(fs::file_size(source, ec));
    if (expected.fd < 0 || ec) {
        return false;
    }
    off_t offset = 0;
    for (const auto& file : files) {
        ReadFd part(file);
        const auto size = static_cast<off_t>(fs::file_size(file, ec));
        if (part.fd < 0 || ec || offset + size > sourceSize ||
            !SameRange(part.fd, 0, expected.fd, offset, size)) {
            return false;
        }
        offset += size;
    }
    return offset == sourceSize;
}

}  // namespace tessaly::test
