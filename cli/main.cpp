#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace {

using tessaly::cli::ExitCode;

std::filesystem::path PathOf(const std::string& text) {
    return tessaly::platform::PathFromUtf8(text);
}

std::vector<std::filesystem::path> PathsOf(const std::vector<std::string>& texts) {
    std::vector<std::filesystem::path> paths;
    for (const auto& text : texts) {
        paths.push_back(PathOf(text));
    }
    return paths;
}

// Writes one line to stderr from pieces, without allocating: it also reports that memory ran out.
void ComplainInPieces(std::initializer_list<std::string_view> pieces) {
    std::fputs("tessaly-cli: ", stderr);
    for (auto piece : pieces) {
        if (!piece.empty()) {
            std::fwrite(piece.data(), 1, piece.size(), stderr);
        }
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Parses the arguments and runs the command; `command` names it for a message about an exception
// that escapes it.
int Run(const std::vector<std::string>& arguments, const char*& command) {
    CLI::App app{
        "Manages the ISO images in the _iso folder of a virtual-drive device. Images above\n"
        "4 GiB - 1 MiB are stored as a chain of part files (name.iso, name.is1 ... name.isn).\n"
        "Exit status: 0 success, 1 an operation failed, 2 usage error, 3 check found\n"
        "problems, 130 interrupted.",
        "tessaly-cli"};
    app.set_version_flag("--version", "tessaly-cli " TESSALY_VERSION);
    app.require_subcommand(1);

    std::string device;
    const char* deviceHelp = "the device's drive root (its mount point); the store is DEVICE/_iso";

    auto* drives =
        app.add_subcommand("drives", "List the fixed drives a device can be, one root per line");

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
        "a source whose SHA-256 differs is not stored unless --force is given.");
    bool putEject = false;
    put->add_flag("--eject", putEject,
                  "eject the device once every file is stored (unmount and power it off)");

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

    std::string order = "listing";
    auto* sort = app.add_subcommand("sort", "Rewrite the store's directory order");
    sort->add_option("DEVICE", device, deviceHelp)->required();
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
    check->add_flag("--fix", fix,
                    "first repair what interrupted runs left: move files of an interrupted sort "
                    "back, complete or remove what interrupted transfers left (never image data)");

    auto* eject = app.add_subcommand(
        "eject", "Unmount the device and power it off, so that it can be unplugged");
    eject->add_option("DEVICE", device, deviceHelp)->required();

    std::vector<const char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    try {
        app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::ParseError& error) {
        int code = app.exit(error);
        return code == 0 ? 0 : tessaly::cli::ToInt(ExitCode::Usage);
    }

    tessaly::cli::InstallStopHandlers();
    tessaly::cli::ProcessOutput output;
    tessaly::cli::Context context{output, tessaly::cli::StopFlag(),
                                  tessaly::cli::StderrIsTerminal()};
    if (tessaly::cli::StdinIsTerminal()) {
        context.ask = [](std::string_view question) {
            return tessaly::cli::AskYesNo(question, tessaly::cli::StopFlag());
        };
    }
    ExitCode code = ExitCode::Usage;
    if (*drives) {
        command = "drives";
        code = tessaly::cli::RunDrives(context);
    } else if (*put) {
        command = "put";
        code = tessaly::cli::RunPut(
            context, {PathOf(device), PathsOf(files), putVerify, putSha256, putForce, putEject});
    } else if (*get) {
        command = "get";
        code = tessaly::cli::RunGet(context,
                                    {PathOf(device), images, PathOf(targetFolder), getVerify});
    } else if (*list) {
        command = "list";
        code = tessaly::cli::RunList(context, {PathOf(device), json});
    } else if (*rm) {
        command = "rm";
        code = tessaly::cli::RunRemove(context, {PathOf(device), images, yes});
    } else if (*sort) {
        command = "sort";
        auto sortOrder = order == "asc"    ? tessaly::cli::SortOrder::Ascending
                         : order == "desc" ? tessaly::cli::SortOrder::Descending
                                           : tessaly::cli::SortOrder::Listing;
        code = tessaly::cli::RunSort(context, {PathOf(device), sortOrder});
    } else if (*hash) {
        command = "hash";
        code = tessaly::cli::RunHash(
            context, {PathOf(device), images,
                      tessaly::platform::AlgorithmOfKey(algorithm).value_or(
                          tessaly::platform::DigestAlgorithm::Sha256),
                      checkFile.empty() ? std::filesystem::path() : PathOf(checkFile), strict});
    } else if (*check) {
        command = "check";
        code = tessaly::cli::RunCheck(context, {PathOf(device), fix});
    } else if (*eject) {
        command = "eject";
        code = tessaly::cli::RunEject(context, {PathOf(device)});
    }
    // A device pulled out as the command ended: its last steps (a flush, a lock file's removal)
    // cannot have reached it, and the person must hear that, whatever was said before.
    const bool changesDevice = *put || *rm || *sort || (*check && fix);
    if (changesDevice && context.output.DeviceGone() && code != ExitCode::Interrupted) {
        context.output.Complain("the device went before the command ended");
        code = tessaly::cli::Worse(code, ExitCode::Failed);
    }
    return tessaly::cli::ToInt(code);
}

}  // namespace

// Failures are values inside the commands, and the writer catches an allocation failure itself
// and removes what it wrote. An exception that still escapes a command (memory running out
// elsewhere, a file system error from a library call) ends the program with a message naming
// the command and status 1, never with an abort.
int main(int argc, char** argv) {
    const char* command = "tessaly-cli";
    try {
        tessaly::platform::PrepareConsole();
        return Run(tessaly::platform::Utf8Arguments(argc, argv), command);
    } catch (const std::bad_alloc& error) {
        ComplainInPieces(
            {"not enough memory: ", command, " ended before it finished (", error.what(), ")"});
    } catch (const std::exception& error) {
        ComplainInPieces({command, " ended before it finished: ", error.what()});
    } catch (...) {
        ComplainInPieces({command, " ended before it finished: an unknown error"});
    }
    return tessaly::cli::ToInt(ExitCode::Failed);
}
