/*
 * Makes the checks that commands need before they start work: that a folder exists, that a name is
 * plain and that there is room enough. Each function reports a failure on the Output itself and
 * returns the exit code, so a caller only passes on a code other than Ok and adds no message.
 */
#include "cli/device.h"

#include "cli/output.h"
#include "cli/progress.h"
#include "platform/device_presence.h"
#include "platform/paths.h"
#include "store/naming.h"
#include "store/room.h"

namespace tessaly::cli {

// The error_code overloads keep a file system error from throwing. A failing device gives Failed,
// while a path that is missing or is no folder gives Usage.
ExitCode RequireFolder(Output& out, const std::filesystem::path& folder, std::string_view what) {
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) {
        return ExitCode::Ok;
    }
    // A folder that is there and fails as a pulled-out device fails: it is no missing folder.
    if (platform::DeviceFailure(ec)) {
        out.Complain(platform::Utf8FromPath(folder) + ": the " + std::string(what) +
                     " does not answer: the device was removed or failed (" + ec.message() + ")");
        return ExitCode::Failed;
    }
    // A plain file at the path gets the extra words, as in "a.iso: no such folder (it is not a
    // folder)".
    out.Complain(platform::Utf8FromPath(folder) + ": no such " + std::string(what) +
                 (std::filesystem::exists(folder, ec) ? " (it is not a folder)" : ""));
    return ExitCode::Usage;
}

ExitCode OpenStore(Output& out, const std::filesystem::path& device,
                   std::optional<store::Store>& opened) {
    if (auto code = RequireFolder(out, device, "device"); code != ExitCode::Ok) {
        return code;
    }
    // The store is built in the caller's optional only after the folder check, so it may be
    // dereferenced only when Ok was returned.
    opened.emplace(device);
    out.WatchDevice(device);
    return ExitCode::Ok;
}

ExitCode RequirePlainName(Output& out, std::string_view name) {
    if (store::IsPlainStoreName(name)) {
        return ExitCode::Ok;
    }
    out.Complain(std::string(name) + ": give the name of a file in the store, without a folder");
    return ExitCode::Usage;
}

ExitCode CheckFreeSpace(Output& out, const std::filesystem::path& where,
                        std::optional<std::uint64_t> free, std::uint64_t needed) {
    std::string place = platform::Utf8FromPath(where);
    switch (store::RoomFor(needed, free)) {
        case store::Room::Enough:
            return ExitCode::Ok;
        case store::Room::Unreported:
            out.Note(place + " does not report its free space; going on without checking it");
            return ExitCode::Ok;
        case store::Room::TooLittle:
            break;
    }
    // Only TooLittle gets here. The message needs the number of free bytes, and value() would
    // throw if there were none.
    out.Complain(place + ": not enough free space: " + std::to_string(needed) + " bytes needed (" +
                 FormatBytes(needed) + "), " + std::to_string(free.value()) + " bytes free (" +
                 FormatBytes(free.value()) + ")");
    return ExitCode::Failed;
}

}  // namespace tessaly::cli
