/*
 * Merges the outcomes of several steps into one exit status.
 */
#include "cli/exit_code.h"

namespace tessaly::cli {
namespace {

// Severity is kept apart from the status numbers: Problems is 3 but ranks below Failed, which is
// 1.
int Rank(ExitCode code) {
    switch (code) {
        case ExitCode::Ok:
            return 0;
        case ExitCode::Problems:
            return 1;
        case ExitCode::Failed:
            return 2;
        case ExitCode::Usage:
            return 3;
        case ExitCode::Interrupted:
            return 4;
    }
    // A value outside the enum ranks like Failed.
    return 2;
}

}  // namespace

ExitCode Worse(ExitCode a, ExitCode b) {
    return Rank(a) >= Rank(b) ? a : b;
}

ExitCode FailedIfAny(const std::vector<Error>& errors) {
    return errors.empty() ? ExitCode::Ok : ExitCode::Failed;
}

}  // namespace tessaly::cli
