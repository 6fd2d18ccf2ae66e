#include "cli/exit_code.h"

namespace tessaly::cli {
namespace {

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
    return 2;
}

}  // namespace

ExitCode Worse(ExitCode a, ExitCode b) {
    return Rank(a) >= Rank(b) ? a : b;
}

// Whatever its kind, an error that ends a command fails it: the command was asked for properly
// and did not happen. Usage stays with the arguments and Interrupted with the stop; a kind that
// scripts should tell apart would get a status of its own here.
ExitCode ExitCodeOf(ErrorKind /*kind*/) {
    return ExitCode::Failed;
}

ExitCode ExitCodeOf(const std::vector<Error>& errors) {
    ExitCode code = ExitCode::Ok;
    for (const Error& error : errors) {
        code = Worse(code, ExitCodeOf(error.kind));
    }
    return code;
}

}  // namespace tessaly::cli
