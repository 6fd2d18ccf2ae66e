#include <string>

#include "cli/commands.h"
#include "cli/device.h"
#include "cli/keep_awake.h"
#include "cli/output.h"
#include "cli/remedy_words.h"
#include "platform/paths.h"
#include "store/check.h"
#include "store/store.h"

namespace tessaly::cli {

ExitCode RunCheck(const Context& context, const CheckOptions& options) {
    Output& out = context.output;
    std::optional<store::Store> store;
    if (auto code = OpenStore(out, options.device, store); code != ExitCode::Ok) {
        return code;
    }
    ExitCode code = ExitCode::Ok;
    if (options.fix) {
        const auto awake = KeepAwake("Repairing the store on the device");
        for (const auto& repair : store->Fix(&context.stop, options.discard)) {
            if (repair.done) {
                out.Say("fixed: " + repair.file + ": " + repair.text);
            } else {
                out.Complain(repair.file + ": " + repair.text);
                code = Worse(code, ExitCode::Failed);
            }
        }
        // The fix stops between files: what it had not come to is still there to mend.
        if (context.StopRequested()) {
            out.Complain("interrupted: the repair did not end; `tessaly-cli check " +
                         platform::Utf8FromPath(options.device) + " --fix` mends what is left");
            return ExitCode::Interrupted;
        }
    }
    // A device that went during the fix leaves an empty mount point, which is no store to judge.
    if (out.DeviceGone()) {
        out.Complain("the store can no longer be read");
        return ExitCode::Failed;
    }
    for (const auto& finding : store->Check()) {
        // A store that cannot be read is a failed check, not a finding about its files.
        if (finding.kind == store::FindingKind::StoreUnreadable) {
            out.Complain(finding.file + ": " + WithRemedy(finding.text, finding.remedy));
            code = Worse(code, ExitCode::Failed);
            continue;
        }
        out.Say(std::string(store::KindName(finding.kind)) + ": " + finding.file + ": " +
                WithRemedy(finding.text, finding.remedy));
        // What a transfer kept to go on from is no fault of the store.
        if (finding.kind != store::FindingKind::Resumable) {
            code = Worse(code, ExitCode::Problems);
        }
    }
    if (out.DeviceGone()) {
        out.Complain("the store can no longer be read");
        return ExitCode::Failed;
    }
    if (code == ExitCode::Ok) {
        out.Say("no problems found in " + platform::Utf8FromPath(store->Folder()));
    }
    return code;
}

}  // namespace tessaly::cli
