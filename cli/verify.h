#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "cli/exit_code.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "platform/result.h"

// Reading a copy back from its device and comparing it with what it was made from.
namespace tessaly::cli {

enum class VerifyOutcome { Match, Mismatch, Failed, Stopped };

struct VerifyResult {
    VerifyOutcome outcome = VerifyOutcome::Failed;
    std::optional<Error> error;  // names the copy that differs, or the file that could not be read
};

// Compares the concatenation of the copies with the concatenation of the originals byte for
// byte, the lengths included. Each copy's cached data is dropped first, so its bytes come from
// the device and not from the page cache the copy left behind.
VerifyResult CompareCopies(const std::vector<std::filesystem::path>& copies,
                           const std::vector<std::filesystem::path>& originals,
                           const std::atomic<bool>& stop, ProgressLine& progress);

// Says how a verification ended and gives the exit code for it. `what` names the verified file;
// `unverified` tells what a stop leaves behind.
ExitCode ReportVerify(Output& out, const VerifyResult& result, std::string_view what,
                      std::string_view unverified);

}  // namespace tessaly::cli
