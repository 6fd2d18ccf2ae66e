#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "cli/exit_code.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "store/verify.h"

// How the CLI shows a verification: the progress line while the store compares, the words after.
namespace tessaly::cli {

// Draws a comparison on the progress line under the label ("verify movie.iso").
class VerifyProgress : public store::VerifyObserver {
  public:
    VerifyProgress(ProgressLine& progress, std::string label)
        : progress_(progress), label_(std::move(label)) {}

    void Measured(std::uint64_t total) override { progress_.Begin(label_, total); }
    void Progress(std::uint64_t compared) override { progress_.Update(compared); }

  private:
    ProgressLine& progress_;
    std::string label_;
};

// Says how a verification ended and gives the exit code for it. `what` names the verified file;
// `unverified` tells what a stop leaves behind.
ExitCode ReportVerify(Output& out, const store::VerifyResult& result, std::string_view what,
                      std::string_view unverified);

}  // namespace tessaly::cli
