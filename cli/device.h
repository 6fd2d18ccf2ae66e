#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/exit_code.h"
#include "cli/output.h"
#include "store/store.h"

// The device given on the command line, its store folder and the free-space test.
namespace tessaly::cli {

// Ok when the folder exists; otherwise says so and gives Usage. what is "device" or "folder".
ExitCode RequireFolder(Output& out, const std::filesystem::path& folder, std::string_view what);

// Ok when the device root exists, with its store opened; otherwise says so and gives Usage.
ExitCode OpenStore(Output& out, const std::filesystem::path& device,
                   std::optional<store::Store>& opened);

// Ok when a name given for a store entry is a plain file name; otherwise says so (Usage).
ExitCode RequirePlainName(Output& out, std::string_view name);

// Ok when the volume holding where, with free bytes free, has at least needed free bytes. A
// volume that does not report its free space gets a note and passes: the copy then fails cleanly
// if the volume fills.
ExitCode CheckFreeSpace(Output& out, const std::filesystem::path& where,
                        std::optional<std::uint64_t> free, std::uint64_t needed);

}  // namespace tessaly::cli
