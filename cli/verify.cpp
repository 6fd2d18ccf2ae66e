/*
 * Turns the outcome of a comparison into one message and the exit code that belongs to it.
 */
#include "cli/verify.h"

#include <string>

namespace tessaly::cli {

using store::VerifyOutcome;

ExitCode ReportVerify(Output& out, const store::VerifyResult& result, std::string_view what,
                      std::string_view unverified) {
    switch (result.outcome) {
        case VerifyOutcome::Match:
            out.Say("verified " + std::string(what));
            return ExitCode::Ok;
        case VerifyOutcome::Stopped:
            out.Complain("interrupted while verifying " + std::string(what) + "; " +
                         std::string(unverified));
            return ExitCode::Interrupted;
        case VerifyOutcome::Mismatch:
            // Mismatch and Failed read the error unchecked, so a result with either outcome must
            // carry one.
            out.Complain("verify failed: " + result.error->Message());
            return ExitCode::Failed;
        case VerifyOutcome::Failed:
            out.Complain(*result.error);
            return ExitCode::Failed;
    }
    // Reached only by a value outside the cases above, which must not pass as verified.
    return ExitCode::Failed;
}

}  // namespace tessaly::cli
