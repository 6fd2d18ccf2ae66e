#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

// The small files the store keeps of its own (journals, records of a sort or an undo): written
// under a name of their own and made durable; read back as outside input, since a device goes
// from hand to hand.
namespace tessaly::store {

// Creates the file exclusively, writes the text and makes it durable, its folder entry included.
Status WriteOwnFile(const std::filesystem::path& path, std::string_view text);

// Reads at most `limit` bytes of a file that must be a regular one of ours, opened without
// following a link or blocking on a pipe; one byte more tells that it is larger. `malformed`
// words what is wrong ("not a regular file", "larger than any file of its kind") as the error
// the caller reports.
Result<std::string> ReadOwnFile(const std::filesystem::path& path, std::size_t limit,
                                const std::function<Error(std::string)>& malformed);

// The words for a file of ours that is not one (`what`: "journal", "record"): why, and that it was
// not acted on and is left in place. An error of kind Malformed that names the file.
Error MalformedOwnFile(const std::filesystem::path& path, std::string_view what, std::string why);

}  // namespace tessaly::store
