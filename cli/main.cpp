#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/interrupt.h"
#include "cli/output.h"
#include "cli/terminal.h"
#include "platform/console.h"
#include "platform/paths.h"

namespace {

using tessaly::cli::ExitCode;

// Writes one line to stderr from pieces, without allocating: it also reports that memory ran out.
void ComplainInPieces(std::initializer_list<std::string_view> pieces) {
    std::fputs("tessaly-cli: ", stderr);
    for (auto piece : pieces) {
        if (!piece.empty()) {
            std::fwrite(piece.data(), 1, piece.size(), stderr);
        }
    }
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Parses the arguments and runs the command; `command` names it for a message about an exception
// that escapes it.
int Run(const std::vector<std::string>& arguments, const char*& command) {
    const tessaly::cli::CommandLine line = tessaly::cli::ParseCommandLine(arguments);
    std::fputs(line.out.c_str(), stdout);
    std::fputs(line.err.c_str(), stderr);
    if (!line.command) {
        if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
            ComplainInPieces({"the results could not be written: standard output: ",
                              std::strerror(errno != 0 ? errno : EIO)});
            return tessaly::cli::ToInt(ExitCode::Failed);
        }
        return tessaly::cli::ToInt(line.exitCode);
    }

    tessaly::cli::InstallStopHandlers();
    tessaly::cli::ProcessOutput output;
    tessaly::cli::Context context{output, tessaly::cli::StopFlag(),
                                  tessaly::cli::StderrIsTerminal()};
    if (tessaly::cli::StdinIsTerminal()) {
        context.ask = [](std::string_view question) {
            return tessaly::cli::AskYesNo(question, tessaly::cli::StopFlag());
        };
    }
    command = tessaly::cli::CommandName(*line.command);
    ExitCode code = tessaly::cli::RunCommand(context, *line.command);
    // A device pulled out as the command ended: its last steps (a flush, a lock file's removal)
    // cannot have reached it, and the person must hear that, whatever was said before.
    if (tessaly::cli::ChangesDevice(*line.command) && context.output.DeviceGone() &&
        code != ExitCode::Interrupted) {
        context.output.Complain("the device went before the command ended");
        code = tessaly::cli::Worse(code, ExitCode::Failed);
    }
    // Results that never reached their reader (stdout on a full disk) are no success: a script
    // would take an empty checksum file or listing for the device's.
    if (const auto& lost = context.output.ResultsLost()) {
        context.output.Complain("the results could not be written: " + lost->Message());
        code = tessaly::cli::Worse(code, ExitCode::Failed);
    }
    return tessaly::cli::ToInt(code);
}

}  // namespace

// Failures are values inside the commands, and the writer catches an allocation failure itself
// and removes what it wrote. An exception that still escapes a command (memory running out
// elsewhere, a file system error from a library call) ends the program with a message naming
// the command and status 1, never with an abort.
int main(int argc, char** argv) {
    const char* command = "tessaly-cli";
    try {
        tessaly::platform::PrepareConsole();
        return Run(tessaly::platform::Utf8Arguments(argc, argv), command);
    } catch (const std::bad_alloc& error) {
        ComplainInPieces(
            {"not enough memory: ", command, " ended before it finished (", error.what(), ")"});
    } catch (const std::exception& error) {
        ComplainInPieces({command, " ended before it finished: ", error.what()});
    } catch (...) {
        ComplainInPieces({command, " ended before it finished: an unknown error"});
    }
    return tessaly::cli::ToInt(ExitCode::Failed);
}
