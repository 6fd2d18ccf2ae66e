/*
 * Says each fixed drive root in turn and gives Ok, also when there are none.
 */
#include "cli/commands.h"
#include "cli/output.h"
#include "platform/volumes.h"

namespace tessaly::cli {

ExitCode RunDrives(const Context& context) {
    Output& out = context.output;
    for (const auto& root : platform::FixedDriveRoots()) {
        out.Say(root);
    }
    return ExitCode::Ok;
}

}  // namespace tessaly::cli
