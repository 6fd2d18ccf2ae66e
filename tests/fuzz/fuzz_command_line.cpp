// The command line: arguments are whatever a script or a user passes, in any encoding. Parsing
// must end in a command or in a message with its exit status, never in a crash or an exception.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "fuzz_check.h"

using namespace tessaly::cli;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The input's NUL bytes end the arguments, as they end a C string.
    std::vector<std::string> arguments{"tessaly-cli"};
    std::string current;
    for (std::size_t i = 0; i < size && arguments.size() < 64; ++i) {
        if (data[i] == 0) {
            arguments.push_back(current);
            current.clear();
        } else {
            current.push_back(static_cast<char>(data[i]));
        }
    }
    if (!current.empty() && arguments.size() < 64) {
        arguments.push_back(current);
    }
    const CommandLine line = ParseCommandLine(arguments);
    if (line.command) {
        FUZZ_CHECK(line.exitCode == ExitCode::Ok && line.err.empty());
        FUZZ_CHECK(CommandName(*line.command)[0] != '\0');
        ChangesDevice(*line.command);
    } else if (line.exitCode == ExitCode::Ok) {
        FUZZ_CHECK(!line.out.empty());  // the help or the version
    } else {
        FUZZ_CHECK(line.exitCode == ExitCode::Usage && !line.err.empty());
    }
    // The same arguments ask for the same again.
    const CommandLine again = ParseCommandLine(arguments);
    FUZZ_CHECK(again.command == line.command && again.exitCode == line.exitCode &&
               again.out == line.out && again.err == line.err);
    return 0;
}
