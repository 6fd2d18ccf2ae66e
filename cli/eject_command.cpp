/*
 * Ejects a device and turns the platform's result into an exit status. RunEject first tests that
 * the folder exists; EjectAfterWork does not, so its other callers must have tested the path
 * themselves.
 */
#include "cli/commands.h"
#include "cli/device.h"
#include "platform/desktop.h"

namespace tessaly::cli {

ExitCode EjectAfterWork(Output& out, const std::filesystem::path& device) {
    out.ForgetDevice();
    const platform::EjectResult result = platform::EjectDevice(device);
    if (result.Safe()) {
        out.Say(result.message);
        return ExitCode::Ok;
    }
    out.Complain(result.message);
    // NotADevice means a wrong argument; any other unsafe outcome is Failed.
    return result.outcome == platform::EjectOutcome::NotADevice ? ExitCode::Usage
                                                                : ExitCode::Failed;
}

ExitCode RunEject(const Context& context, const EjectOptions& options) {
    Output& out = context.output;
    if (auto code = RequireFolder(out, options.device, "device"); code != ExitCode::Ok) {
        return code;
    }
    return EjectAfterWork(out, options.device);
}

}  // namespace tessaly::cli
