#include "commands.h"
#include "output.h"
#include "volumes.h"

namespace tessaly::cli {

ExitCode RunDrives() {
    for (const auto& root : platform::FixedDriveRoots()) {
        Say(root);
    }
    return ExitCode::Ok;
}

}  // namespace tessaly::cli
