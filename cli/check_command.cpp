#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/output.h"
#include "platform/paths.h"
#include "store/library.h"
#include "store/naming.h"

namespace tessaly::cli {

ExitCode RunCheck(const CheckOptions& options) {
    if (auto code = RequireFolder(options.device, "device"); code != ExitCode::Ok) {
        return code;
    }
    auto storeFolder = store::StoreFolderOf(options.device);
    ExitCode code = ExitCode::Ok;
    if (options.fix) {
        for (const auto& repair : store::FixStore(storeFolder)) {
            if (repair.done) {
                Say("fixed: " + repair.file + ": " + repair.text);
            } else {
                Complain(repair.file + ": " + repair.text);
                code = Worse(code, ExitCode::Failed);
            }
        }
    }
    for (const auto& finding : store::CheckStore(storeFolder, store::PartSize)) {
        // A store that cannot be read is a failed check, not a finding about its files.
        if (finding.kind == "store-unreadable") {
            Complain(finding.file + ": " + finding.text);
            code = Worse(code, ExitCode::Failed);
            continue;
        }
        Say(finding.kind + ": " + finding.file + ": " + finding.text);
        code = Worse(code, ExitCode::Problems);
    }
    if (code == ExitCode::Ok) {
        Say("no problems found in " + platform::Utf8FromPath(storeFolder));
    }
    return code;
}

}  // namespace tessaly::cli
