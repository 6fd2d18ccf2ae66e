#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/commands.h"

// The command line read into one command's options, apart from running it: the parsing is tested
// in the process, and the program only prints what it says and runs what it asks for.
namespace tessaly::cli {

struct DrivesOptions {
    bool operator==(const DrivesOptions&) const = default;
};

using CommandOptions =
    std::variant<DrivesOptions, PutOptions, GetOptions, ListOptions, RemoveOptions, SortOptions,
                 HashOptions, CheckOptions, EjectOptions>;

// What the arguments ask for: a command to run, or an end without one (the help, the version, an
// argument error) with the text to print and the exit status.
struct CommandLine {
    std::optional<CommandOptions> command;
    ExitCode exitCode = ExitCode::Ok;  // without a command: Ok for help and version, else Usage
    std::string out;                   // for standard output: the help or the version
    std::string err;                   // for standard error: what is wrong with the arguments
};

// arguments[0] is the program's name; the texts are UTF-8.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The command's name as typed ("put", "rm"), for messages about it.
const char* CommandName(const CommandOptions& command);

// Whether the command writes to the device (put, rm, sort, check --fix).
bool ChangesDevice(const CommandOptions& command);

ExitCode RunCommand(const Context& context, const CommandOptions& command);

}  // namespace tessaly::cli
