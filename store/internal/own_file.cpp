/*
 * Reads and writes the store's small text files whole, with a bound on the size read. When
 * reading, a wrong kind of file or one that is too large becomes the error the caller words
 * through its callback, while other failures pass through as they came. Writing stops at the first
 * step that fails and returns that step's error.
 */
#include "store/internal/own_file.h"

#include <algorithm>
#include <span>
#include <utility>

#include "platform/file.h"
#include "platform/paths.h"
#include "store/reason.h"

namespace tessaly::store {

namespace fs = std::filesystem;

Result<std::string> ReadOwnFile(const fs::path& path, std::size_t limit,
                                const std::function<Error(std::string)>& malformed) {
    auto opened = platform::File::OpenStored(path);
    if (!opened) {
        if (opened.error().kind == ErrorKind::NotAFile ||
            opened.error().kind == ErrorKind::IsAFolder) {
            return malformed("not a regular file");
        }
        return opened.error();
    }
    // Read in pieces up to one byte past the limit: a file of a few lines takes a few bytes, not
    // a buffer of the largest file's size.
    std::string text;
    std::size_t got = 0;
    while (got <= limit) {
        if (got == text.size()) {
            // With a limit of 10000 the buffer grows to 4096, 8192 and then 10001 bytes. It always
            // ends up larger than what has been read, so a read of 0 bytes means the end of the
            // file and not a full buffer.
            text.resize(std::min(limit + 1, std::max<std::size_t>(4096, 2 * got)));
        }
        auto read = opened.value().Read(
            std::as_writable_bytes(std::span<char>(text.data() + got, text.size() - got)));
        if (!read) {
            return read.error();
        }
        if (read.value() == 0) {
            break;
        }
        got += read.value();
    }
    if (got > limit) {
        return malformed("larger than any file of its kind");
    }
    text.resize(got);
    return text;
}

Error MalformedOwnFile(const fs::path& path, std::string_view what, std::string why) {
    return MakeError(platform::Utf8FromPath(path),
                     why + "; it is not a " + std::string(what) +
                         " this program wrote, so it was not acted on and is left in place "
                         "(remove it by hand)",
                     Reason::Malformed);
}

Status WriteOwnFile(const fs::path& path, std::string_view text) {
    auto created = platform::File::CreateNew(path);
    if (!created) {
        return created.error();
    }
    platform::File file = std::move(created.value());
    auto bytes = std::as_bytes(std::span<const char>(text.data(), text.size()));
    if (auto written = file.WriteAll(bytes); !written) {
        return written;
    }
    if (auto synced = file.Sync(); !synced) {
        return synced;
    }
    if (auto closed = file.Close(); !closed) {
        return closed;
    }
    // The file's name is kept in its folder, so syncing the file alone would not make the new
    // entry durable.
    return platform::SyncFolder(path.parent_path());
}

}  // namespace tessaly::store
