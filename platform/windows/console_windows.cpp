#include "platform/console.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>

#include "platform/windows/wide.h"

namespace tessaly::platform {
namespace {

UINT savedOutputPage = 0;
DWORD savedErrorMode = 0;
bool errorModeChanged = false;

void RestoreConsole() {
    if (savedOutputPage != 0) {
        ::SetConsoleOutputCP(savedOutputPage);
    }
    if (errorModeChanged) {
        ::SetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), savedErrorMode);
    }
}

// The console behind the stream, or nothing when the stream goes to a file or a pipe.
HANDLE ConsoleOf(std::FILE* stream) {
    HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) {
        return nullptr;
    }
    return handle;
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Utf8FromWide(wide[i]));
    }
    ::LocalFree(wide);
    return arguments;
}

void PrepareConsole() {
    // "\n" ends a line on every platform: redirected output is the same bytes as on Linux.
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    if (ConsoleOf(stdout) != nullptr || ConsoleOf(stderr) != nullptr) {
        savedOutputPage = ::GetConsoleOutputCP();
        ::SetConsoleOutputCP(CP_UTF8);
    }
    if (HANDLE error = ConsoleOf(stderr)) {
        if (::GetConsoleMode(error, &savedErrorMode) &&
            ::SetConsoleMode(error, savedErrorMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
            errorModeChanged = true;
        }
    }
    std::atexit(RestoreConsole);
}

bool WriteText(std::FILE* stream, std::string_view text) {
    if (text.empty()) {
        return true;
    }
    HANDLE console = ConsoleOf(stream);
    if (console == nullptr) {
        return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    }
    // What the stream still buffers goes first, so the order of the output stays as written.
    std::fflush(stream);
    const std::wstring wide = WideFromUtf8(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        DWORD written = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 8192));
        if (!::WriteConsoleW(console, wide.data() + done, want, &written, nullptr) ||
            written == 0) {
            return false;
        }
        done += written;
    }
    return true;
}

}  // namespace tessaly::platform
