/*
 * Helpers for commands that take image names: the checks and the listing put their own message on
 * the output and return an exit code, so a caller only has to pass on anything but Ok.
 */
#include "cli/store_names.h"

#include <algorithm>

#include "cli/device.h"
#include "cli/output.h"
#include "platform/paths.h"

namespace tessaly::cli {

// Stops at the first refused name, so later ones go unreported; an empty list gives Ok.
ExitCode RequirePlainNames(Output& out, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (auto code = RequirePlainName(out, name); code != ExitCode::Ok) {
            return code;
        }
    }
    return ExitCode::Ok;
}

ExitCode NoSuchImage(Output& out, const store::Store& store, const std::string& name) {
    // A sort moves every file away for a moment: the image may be there all the same.
    out.Complain(name + ": no such image in " + platform::Utf8FromPath(store.Folder()) +
                 (store.SortOrRepairRunning()
                      ? " now: another program or window is sorting or repairing the "
                        "store; try again when it has ended"
                      : ""));
    return ExitCode::Failed;
}

ExitCode ListImages(Output& out, const store::Store& store,
                    std::vector<store::StoredImage>& images) {
    auto listed = store.List();
    if (!listed) {
        out.Complain(listed.error());
        return ExitCode::Failed;
    }
    // Replaced only on success: after a failure the caller's vector still holds what it had.
    images = std::move(listed.value());
    return ExitCode::Ok;
}

std::vector<std::string> WithoutRepeats(const std::vector<std::string>& names) {
    std::vector<std::string> unique;
    // Names are compared exactly, so b, a, b gives b, a, while A and a both stay.
    for (const auto& name : names) {
        if (std::find(unique.begin(), unique.end(), name) == unique.end()) {
            unique.push_back(name);
        }
    }
    return unique;
}

}  // namespace tessaly::cli
