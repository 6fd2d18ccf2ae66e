/*
 * Waits for a CLI process by polling, reads its output files and ends it when it overruns a limit
 * or is abandoned.
 */
#include "support/cli_runner.h"

#include <gtest/gtest.h>

#include <thread>

namespace tessaly::test {

using namespace std::chrono_literals;

// Killed first, so a test that returns early does not wait for a program still running.
CliProcess::~CliProcess() {
    if (!waited_) {
        Kill();
        Wait();
    }
}

bool CliProcess::ExitsWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checked before the deadline, so even a limit of zero notices a program that has ended.
    while (!Exited()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

std::string CliProcess::Out() const {
    return ReadText(OutPath());
}

std::string CliProcess::Err() const {
    return ReadText(ErrPath());
}

CliRun CliProcess::WaitAtMost(std::chrono::seconds limit) {
    if (!ExitsWithin(limit)) {
        std::string line;
        for (const auto& arg : args_) {
            line += " " + arg;
        }
        // Not fatal to the function: the kill and the collecting below still happen.
        ADD_FAILURE() << "tessaly-cli did not end within " << limit.count() << " s:" << line;
        Kill();
    }
    return Wait();
}

CliRun RunCli(const std::vector<std::string>& args, const CliStart& start) {
    CliProcess process(args, start);
    return process.Wait();
}

}  // namespace tessaly::test
