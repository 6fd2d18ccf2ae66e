#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "cli/exit_code.h"
#include "cli/output.h"
#include "platform/digest.h"

// One function per subcommand; main.cpp parses the arguments into these options and runs the
// command with the process's context, tests run it with their own.
namespace tessaly::cli {

// What put says when it goes on from an interrupted transfer of the same file: "continuing
// x.iso: 14 of 24 parts already on the device", with the bytes kept of the next part if any.
std::string ContinuingText(const std::string& image, int wholeFiles, int fileCount,
                           std::uint64_t moreBytes);

struct PutOptions {
    std::filesystem::path device;
    std::vector<std::filesystem::path> files;
    bool verify = false;
    bool sha256 = false;   // print each source's SHA-256, taken as the copy reads it
    bool force = false;    // store a source that its checksum file calls damaged
    bool eject = false;    // eject the device once every file is stored
    bool restart = false;  // start over instead of continuing an interrupted transfer

    bool operator==(const PutOptions&) const = default;
};

struct GetOptions {
    std::filesystem::path device;
    std::vector<std::string> images;
    std::filesystem::path targetFolder;
    bool verify = false;

    bool operator==(const GetOptions&) const = default;
};

struct ListOptions {
    std::filesystem::path device;
    bool json = false;

    bool operator==(const ListOptions&) const = default;
};

struct RemoveOptions {
    std::filesystem::path device;
    std::vector<std::string> images;
    bool yes = false;

    bool operator==(const RemoveOptions&) const = default;
};

enum class SortOrder { Listing, Ascending, Descending };

struct SortOptions {
    std::filesystem::path device;
    SortOrder order = SortOrder::Listing;

    bool operator==(const SortOptions&) const = default;
};

struct CheckOptions {
    std::filesystem::path device;
    bool fix = false;      // repair what is safe to repair first
    bool discard = false;  // with fix: remove interrupted transfers kept to go on from too

    bool operator==(const CheckOptions&) const = default;
};

struct HashOptions {
    std::filesystem::path device;
    std::vector<std::string> images;  // none: every image of the store
    platform::DigestAlgorithm algorithm = platform::DigestAlgorithm::Sha256;
    std::filesystem::path checkFile{};  // --check: the checksum file to check the images against
    bool strict = false;                // with --check: lines for other files fail the check

    bool operator==(const HashOptions&) const = default;
};

struct EjectOptions {
    std::filesystem::path device;

    bool operator==(const EjectOptions&) const = default;
};

// Ejects the device at the root and says how that went; Ok when it can be unplugged.
ExitCode EjectAfterWork(Output& out, const std::filesystem::path& device);

ExitCode RunDrives(const Context& context);
ExitCode RunPut(const Context& context, const PutOptions& options);
ExitCode RunGet(const Context& context, const GetOptions& options);
ExitCode RunList(const Context& context, const ListOptions& options);
ExitCode RunRemove(const Context& context, const RemoveOptions& options);
ExitCode RunSort(const Context& context, const SortOptions& options);
ExitCode RunCheck(const Context& context, const CheckOptions& options);
ExitCode RunHash(const Context& context, const HashOptions& options);
ExitCode RunEject(const Context& context, const EjectOptions& options);

}  // namespace tessaly::cli
