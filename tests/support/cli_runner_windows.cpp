/*
 * Starts the command-line program through CreateProcessW with its three standard streams tied to
 * files, and collects its exit code and output. The constructor quotes the arguments into one
 * command line, opens the files as inheritable handles and keeps the process handle. Exited polls
 * that handle, Signal and Kill terminate through it, and Wait closes it after reading the exit
 * code. From then on waited_ makes Exited and Wait answer without the handle, so Signal and Kill
 * must come before Wait.
 */
#include "support/cli_runner.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <stdexcept>

#include "platform/windows/wide.h"
#include "support/temp_dir.h"

namespace tessaly::test {
namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged: backslashes are
// literal except before a quote, where they and the quote are escaped.
void AppendQuoted(std::wstring& line, const std::wstring& argument) {
    line.push_back(L'"');
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character decides their meaning. For a\"b one
        // is pending at the quote, so 2 * 1 + 1 = 3 are written before it; in a\b the single one
        // is written as it is.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(2 * backslashes, L'\\');
    line.push_back(L'"');
}

// The TRUE in the security attributes lets the child inherit the handle. Sharing for reading and
// writing lets the test open the same file while the child still holds it. Throws instead of
// returning an invalid handle.
HANDLE Inheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE h = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        throw std::runtime_error("cannot open " + path.string() + " for the program");
    }
    return h;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string>& args, const CliStart& start) : args_(args) {
    if (start.onTerminal) {
        throw std::runtime_error("a terminal on stdin is a Linux fixture (a pseudo-terminal)");
    }
    if (!start.behind.empty()) {
        throw std::runtime_error("running behind another program is a Linux fixture");
    }
    std::wstring line;
    AppendQuoted(line, platform::WideFromUtf8(TESSALY_CLI_PATH));
    for (const auto& arg : args) {
        line.push_back(L' ');
        AppendQuoted(line, platform::WideFromUtf8(arg));
    }

    // The file has to exist before it is opened below with OPEN_EXISTING; empty text gives the
    // program an immediate end of input.
    WriteText(dir_ / "stdin", start.text);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = Inheritable(dir_ / "stdin", GENERIC_READ, OPEN_EXISTING);
    startup.hStdOutput = Inheritable(OutPath(), GENERIC_WRITE, CREATE_ALWAYS);
    startup.hStdError = Inheritable(ErrPath(), GENERIC_WRITE, CREATE_ALWAYS);
    PROCESS_INFORMATION started{};
    // With no application name, Windows takes the program from the first quoted word of the line.
    // The call may write into the line, so it needs a mutable buffer, and TRUE is what passes the
    // inheritable handles on.
    const BOOL ok = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                     nullptr, &startup, &started);
    ::CloseHandle(startup.hStdInput);
    ::CloseHandle(startup.hStdOutput);
    ::CloseHandle(startup.hStdError);
    if (!ok) {
        throw std::runtime_error(std::string("cannot start ") + TESSALY_CLI_PATH);
    }
    ::CloseHandle(started.hThread);
    // The open handle keeps the exit code readable after the process has ended.
    process_ = started.hProcess;
    pid_ = static_cast<pid_t>(started.dwProcessId);
}

bool CliProcess::Exited() {
    if (waited_) {
        return true;
    }
    return ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0;
}

// Windows has no signals to send to another process: the program ends as a kill would end it.
void CliProcess::Signal(int signal) {
    ::TerminateProcess(process_, static_cast<UINT>(128 + signal));
}

void CliProcess::Kill() {
    ::TerminateProcess(process_, 1);
}

CliRun CliProcess::Wait() {
    if (waited_) {
        return run_;
    }
    ::WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    // The code must be read before the handle is closed. A program ended by Kill reports 1 here,
    // and one ended by Signal reports 128 plus the signal.
    run_.exitCode = ::GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    ::CloseHandle(process_);
    waited_ = true;
    run_.out = Out();
    run_.err = Err();
    return run_;
}

}  // namespace tessaly::test
