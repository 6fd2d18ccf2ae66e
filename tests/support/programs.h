#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// Other programs the tests run: the system's tools (mkfs.vfat, mdir, strace, mount) and the
// FUSE file systems under the test volumes.
namespace tessaly::test {

// The full path of a program found in PATH, /usr/sbin or /sbin; empty when there is none.
std::string FindProgram(const std::string& name);

// Runs a program with its arguments, no shell in between. Returns its exit status (-1 when it
// could not be started); `output` receives what it wrote to stdout and stderr.
int RunProgram(const std::vector<std::string>& args, std::string* output = nullptr);

// Starts a program (args[0], a full path) in the background, stdin from /dev/null, stdout and
// stderr to the file descriptor. -1 with errno set when it could not be started.
pid_t StartProgram(const std::vector<std::string>& args, int outputFd);

}  // namespace tessaly::test
