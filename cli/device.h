#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "cli/exit_code.h"

// The device given on the command line, its store folder and the free-space test.
namespace tessaly::cli {

// Ok when the folder exists; otherwise says so and gives Usage. what is "device" or "folder".
ExitCode RequireFolder(const std::filesystem::path& folder, std::string_view what);

// Ok when a name given for a store entry is a plain file name; otherwise says so (Usage).
ExitCode RequirePlainName(std::string_view name);

// Ok when the volume holding where has at least needed free bytes. A volume that does not report
// its free space gets a note and passes: the copy then fails cleanly if the volume fills.
ExitCode CheckFreeSpace(const std::filesystem::path& where, std::uint64_t needed);

}  // namespace tessaly::cli
