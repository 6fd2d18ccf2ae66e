/*
 * Turns the program's arguments into one command's options and later hands those options to the
 * function that runs the command. ParseCommandLine declares the subcommands with CLI11, binds
 * their options to local variables, and after the parse copies the locals of the chosen subcommand
 * into its options struct. Help, version and argument errors come back as text with an exit
 * status, so nothing is printed or run here while parsing. The alternative held by the variant is
 * the record of which command was chosen: CommandName reads its index, ChangesDevice and
 * RunCommand its type. A new command therefore has to be added in step in all of these places.
 */
#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <type_traits>

#include "platform/paths.h"

namespace tessaly::cli {
namespace {

// The conversion goes through the platform helper because a path built straight from a std::string
// takes the bytes in the system's narrow encoding, which on Windows need not be UTF-8.
std::filesystem::path PathOf(const std::string& text) {
    return platform::PathFromUtf8(text);
}

// Order and repeats are kept, so put gets its files just as they were typed.
std::vector<std::filesystem::path> PathsOf(const std::vector<std::string>& texts) {
    std::vector<std::filesystem::path> paths;
    for (const auto& text : texts) {
        paths.push_back(PathOf(text));
    }
    return paths;
}

}  // namespace

// CLI11 keeps references to the variables bound below and writes to them during app.parse, so they
// are declared at function scope and must not move into a narrower block. Values are read from
// them only after the parse has succeeded.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CLI::App app{
        "Manages the ISO images in the _iso folder of a virtual-drive device. Images above\n"
        "4 GiB - 1 MiB are stored as a chain of part files (name.iso, name.is1 ... name.isn).\n"
        "Exit status: 0 success, 1 an operation failed, 2 usage error, 3 check found\n"
        "problems, 130 interrupted.",
        "tessaly-cli"};
    // The two literals are joined at compile time, so TESSALY_VERSION has to be a string literal.
    app.set_version_flag("--version", "tessaly-cli " TESSALY_VERSION);
    // Exactly one subcommand must be given. A call without one is a parse error and ends with
    // Usage, and the chain of branches after the parse can rely on one of them being taken.
    app.require_subcommand(1);

    // Shared by the subcommands that take a DEVICE. This works because one run parses a single
    // subcommand, so no two of them write to it.
    std::string device;
    const char* deviceHelp = "the device's drive root (its mount point); the store is DEVICE/_iso";

    auto* drives =
        app.add_subcommand("drives", "List the fixed drives a device can be, one root per line");

    // The vector makes FILE take one or more values. Positionals are filled in the order they are
    // added, so DEVICE has to come before FILE: `put /mnt/usb a.iso b.iso` gives device "/mnt/usb"
    // and files {a.iso, b.iso}.
    std::vector<std::string> files;
    bool putVerify = false;
    auto* put = app.add_subcommand(
        "put", "Transfer ISO files to the device, splitting those above 4 GiB - 1 MiB");
    put->add_option("DEVICE", device, deviceHelp)->required();
    put->add_option("FILE", files, "the files to transfer")->required();
    put->add_flag("--verify", putVerify,
                  "read every stored file back from the device and compare it with the source");
    bool putSha256 = false;
    bool putForce = false;
    put->add_flag("--sha256", putSha256,
                  "print each source's SHA-256 as sha256sum does, taken as the copy reads it "
                  "(no second read)");
    put->add_flag("--force", putForce,
                  "store a source even when the checksum file beside it (NAME.sha256 or "
                  "SHA256SUMS) says it is damaged");
    put->footer(
        "A source with a checksum file beside it (NAME.sha256, or SHA256SUMS listing it) is\n"
        "checked against it before anything is written, which reads the source once more;\n"
        "a source whose SHA-256 differs is not stored unless --force is given.\n"
        "A transfer cut short by an unplug, a kill or an I/O error leaves what it flushed on\n"
        "the device; putting the same file again continues it, after checking each kept range\n"
        "against the source, and writes only what is missing. --restart starts over, and\n"
        "`check --fix --discard` removes such transfers.");
    bool putEject = false;
    put->add_flag("--eject", putEject,
                  "eject the device once every file is stored (unmount and power it off)");
    bool putRestart = false;
    put->add_flag("--restart", putRestart,
                  "start over: remove what an interrupted transfer of the image left on the "
                  "device instead of continuing it");

    // Bound by get, rm and hash alike, under the same one-subcommand rule as device.
    std::vector<std::string> images;
    std::string targetFolder;
    bool getVerify = false;
    auto* get = app.add_subcommand("get", "Copy images back from the device, joining their parts");
    get->add_option("DEVICE", device, deviceHelp)->required();
    get->add_option("IMAGE", images, "image names in the store, such as movie.iso")->required();
    get->add_option("--to", targetFolder, "the folder to write the joined images into")->required();
    get->add_flag("--verify", getVerify,
                  "read every joined file back and compare it with the stored files");

    bool json = false;
    auto* list = app.add_subcommand(
        "list", "List the store's images in directory order with their part files and sizes");
    list->add_option("DEVICE", device, deviceHelp)->required();
    list->add_flag("--json", json, "print a JSON array (see README) instead of text");

    bool yes = false;
    auto* rm = app.add_subcommand("rm", "Delete images with every store file of their stem");
    rm->add_option("DEVICE", device, deviceHelp)->required();
    rm->add_option("IMAGE", images, "image names in the store, such as movie.iso (not part names)")
        ->required();
    rm->add_flag("-y,--yes", yes, "delete without asking");

    // The initial value is the default order, and it must be set before capture_default_str, which
    // records the variable's value at that moment for the help text.
    std::string order = "listing";
    auto* sort = app.add_subcommand("sort", "Rewrite the store's directory order");
    sort->add_option("DEVICE", device, deviceHelp)->required();
    // IsMember turns any other word into a parse error, and it compares case, so "ASC" is refused.
    // The mapping to SortOrder below relies on this when it takes whatever is neither asc nor desc
    // as listing.
    sort->add_option("--order", order,
                     "listing: the current order with each image's parts after it; asc or desc: "
                     "by name")
        ->check(CLI::IsMember({"listing", "asc", "desc"}))
        ->capture_default_str();

    std::string algorithm = "sha256";
    std::string checkFile;
    bool strict = false;
    auto* hash = app.add_subcommand(
        "hash", "Print the checksums of stored images as sha256sum does, read from the device");
    hash->add_option("DEVICE", device, deviceHelp)->required();
    // Not required, unlike the IMAGE of get and rm: `hash /mnt/usb` leaves the list empty, which
    // HashOptions defines as every image.
    hash->add_option("IMAGE", images, "image names in the store (none: every image)");
    hash->add_option("--algorithm", algorithm, "the digest: sha256, sha1 or md5")
        ->check(CLI::IsMember({"sha256", "sha1", "md5"}))
        ->capture_default_str();
    hash->add_option("--check", checkFile,
                     "check the images that the checksum file names (the lines of sha256sum, "
                     "<hex> then two spaces or \" *\" then the name, or BSD lines "
                     "\"SHA256 (name) = <hex>\") and print name: OK, FAILED or not on the device");
    hash->add_flag("--strict", strict,
                   "with --check: lines for images not on the device or for other files fail "
                   "the check too");
    hash->footer(
        "Each image's chain is read in order from the device, not from the page cache.\n"
        "An image that is not complete has no checksum. --check exits 1 when an image\n"
        "differs or cannot be read, when a line is malformed, or when no image it names\n"
        "is on the device.");

    auto* check =
        app.add_subcommand("check", "Report what is wrong in the store, one line per finding");
    check->add_option("DEVICE", device, deviceHelp)->required();
    bool fix = false;
    // The option's pointer is kept so that --discard can name it as a prerequisite.
    auto* fixFlag = check->add_flag(
        "--fix", fix,
        "first repair what interrupted runs left: move files of an interrupted sort back, "
        "complete or remove what interrupted transfers left (never image data); a transfer "
        "kept to be continued stays");
    bool discard = false;
    // With needs, `check /mnt/usb --discard` alone is a usage error, so a parsed CheckOptions with
    // discard set has fix set as well.
    check
        ->add_flag("--discard", discard,
                   "with --fix: remove the transfers kept to be continued (reported as "
                   "resumable) too")
        ->needs(fixFlag);

    auto* eject = app.add_subcommand(
        "eject", "Unmount the device and power it off, so that it can be unplugged");
    eject->add_option("DEVICE", device, deviceHelp)->required();

    // The pointers refer to the strings in arguments, which stay unchanged through the parse. No
    // closing null pointer is added, as the count is passed along.
    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    CommandLine line;
    // CLI11 reports help and version by exception too, so the handler below serves both the normal
    // ends without a command and the real errors.
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        std::ostringstream out;
        std::ostringstream err;
        // The library writes help and version text to the first stream and error text to the
        // second, and returns 0 only for the former. Its own nonzero codes are replaced by Usage,
        // so scripts see 2 for any argument error.
        const int code = app.exit(error, out, err);
        line.exitCode = code == 0 ? ExitCode::Ok : ExitCode::Usage;
        line.out = out.str();
        line.err = err.str();
        // The command stays empty here, which is how the caller tells that there is nothing to
        // run.
        return line;
    }

    // An App converts to true when its subcommand was parsed. Since exactly one was, the order of
    // these branches does not matter.
    if (*drives) {
        line.command = DrivesOptions{};
    } else if (*put) {
        // The fields are filled by position, and five of them are bools in a row: verify, sha256,
        // force, eject, restart. A change of order in PutOptions would still compile and would
        // swap flags silently.
        line.command = PutOptions{PathOf(device), PathsOf(files), putVerify, putSha256,
                                  putForce,       putEject,       putRestart};
    } else if (*get) {
        line.command = GetOptions{PathOf(device), images, PathOf(targetFolder), getVerify};
    } else if (*list) {
        line.command = ListOptions{PathOf(device), json};
    } else if (*rm) {
        line.command = RemoveOptions{PathOf(device), images, yes};
    } else if (*sort) {
        const SortOrder sortOrder = order == "asc"    ? SortOrder::Ascending
                                    : order == "desc" ? SortOrder::Descending
                                                      : SortOrder::Listing;
        line.command = SortOptions{PathOf(device), sortOrder};
    } else if (*hash) {
        // An absent --check leaves checkFile empty, and that becomes an empty path. The algorithm
        // was already limited to three words by IsMember; the fallback equals the option's
        // default.
        line.command = HashOptions{
            PathOf(device), images,
            platform::AlgorithmOfKey(algorithm).value_or(platform::DigestAlgorithm::Sha256),
            checkFile.empty() ? std::filesystem::path() : PathOf(checkFile), strict};
    } else if (*check) {
        line.command = CheckOptions{PathOf(device), fix, discard};
    } else if (*eject) {
        line.command = EjectOptions{PathOf(device)};
    }
    return line;
}

const char* CommandName(const CommandOptions& command) {
    // The position in this table must match the alternative's position in CommandOptions:
    // RemoveOptions has index 4, and Names[4] is "rm".
    static constexpr const char* Names[] = {"drives", "put",  "get",   "list", "rm",
                                            "sort",   "hash", "check", "eject"};
    // This catches a missing or surplus name, but not two names in the wrong order.
    static_assert(std::size(Names) == std::variant_size_v<CommandOptions>);
    return Names[command.index()];
}

// The answer for check depends on its options: a plain check only reports, while --fix repairs.
// Eject counts as no change, as do drives, get, list and hash.
bool ChangesDevice(const CommandOptions& command) {
    if (const auto* check = std::get_if<CheckOptions>(&command)) {
        return check->fix;
    }
    return std::holds_alternative<PutOptions>(command) ||
           std::holds_alternative<RemoveOptions>(command) ||
           std::holds_alternative<SortOptions>(command);
}

ExitCode RunCommand(const Context& context, const CommandOptions& command) {
    // The lambda is compiled once per alternative, and if constexpr drops the branches for other
    // types. With a plain if, each call would have to accept every options type and the code would
    // not compile.
    return std::visit(
        [&](const auto& options) {
            using Options = std::decay_t<decltype(options)>;
            if constexpr (std::is_same_v<Options, DrivesOptions>) {
                return RunDrives(context);
            } else if constexpr (std::is_same_v<Options, PutOptions>) {
                return RunPut(context, options);
            } else if constexpr (std::is_same_v<Options, GetOptions>) {
                return RunGet(context, options);
            } else if constexpr (std::is_same_v<Options, ListOptions>) {
                return RunList(context, options);
            } else if constexpr (std::is_same_v<Options, RemoveOptions>) {
                return RunRemove(context, options);
            } else if constexpr (std::is_same_v<Options, SortOptions>) {
                return RunSort(context, options);
            } else if constexpr (std::is_same_v<Options, HashOptions>) {
                return RunHash(context, options);
            } else if constexpr (std::is_same_v<Options, CheckOptions>) {
                return RunCheck(context, options);
            } else {
                // The last branch names its type, so a new alternative without a branch of its own
                // stops the build instead of being taken for eject.
                static_assert(std::is_same_v<Options, EjectOptions>);
                return RunEject(context, options);
            }
        },
        command);
}

}  // namespace tessaly::cli
