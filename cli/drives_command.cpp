#include "cli/commands.h"
#include "cli/output.h"
#include "platform/volumes.h"

namespace tessaly::cli {

ExitCode RunDrives() {
    for (const auto& root : platform::FixedDriveRoots()) {
        Say(root);
    }
    return ExitCode::Ok;
}

}  // namespace tessaly::cli
