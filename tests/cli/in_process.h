#pragma once

#include <atomic>
#include <functional>
#include <sstream>
#include <string>

#include "cli/commands.h"
#include "cli/output.h"
#include "support/cli_runner.h"

// Runs a command of tessaly-cli inside the test's own process: the command's logic without a
// program around it (no argument parsing, signals or terminal), its words caught in strings.
namespace tessaly::test {

struct InProcess {
    std::ostringstream out;
    std::ostringstream err;
    cli::StreamOutput output{out, err};
    std::atomic<bool> stop{false};
    cli::Context context{output, stop};

    // Runs the command with this context and gives its exit status and words, as RunCli does.
    CliRun Run(const std::function<cli::ExitCode(const cli::Context&)>& command) {
        out.str({});
        err.str({});
        CliRun run;
        run.exitCode = cli::ToInt(command(context));
        run.out = out.str();
        run.err = err.str();
        return run;
    }
};

// A command run once with a fresh context.
inline CliRun RunInProcess(const std::function<cli::ExitCode(const cli::Context&)>& command) {
    InProcess process;
    return process.Run(command);
}

}  // namespace tessaly::test
