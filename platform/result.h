#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace tessaly {

// What kind of failure an error is, for code that decides by it; the words for a person come
// from Message().
enum class ErrorKind {
    Other,          // none of those below
    NotFound,       // no such file or folder
    NoSpace,        // the device is full, or the file is too large for its file system
    ReadOnly,       // the file system is mounted read-only
    Denied,         // no permission
    Busy,           // another run holds the lock of the name or the store
    NotAFile,       // a folder, pipe, device or socket where a file is needed
    NotAFolder,     // an entry that is no folder where a folder is needed
    Exists,         // a name that is taken already
    TooLarge,       // an image above the most that fits in the stored files of a chain
    Collision,      // the image's names clash with what the store holds
    SameFile,       // a file would be copied onto itself
    ShortSource,    // a file ended before its measured size
    ChangedSource,  // a file changed while it was being copied
    Incomplete,     // the store's status rule does not call the image complete
    NoMemory,       // not enough memory to go on
    Io,             // the device failed to read or write
    Malformed,      // a file of the program's own names on the device that it never writes so
};

// The kind of a system error.
ErrorKind KindOf(std::error_code code);

// What failed: the file (or folder) concerned, the system's reason or our own, and its kind.
struct Error {
    std::string path;
    std::error_code code;
    std::string detail;  // our own words when there is no system error
    ErrorKind kind = ErrorKind::Other;

    // "path: reason" in the words a message box or a terminal shows.
    std::string Message() const;
};

// A value or the error that prevented it. Failures travel as values, never as exceptions.
template <class T>
class Result {
  public:
    Result(T value) : state_(std::move(value)) {}
    Result(Error error) : state_(std::move(error)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

struct Ok {};
using Status = Result<Ok>;

inline Error MakeError(std::string path, std::error_code code) {
    return Error{std::move(path), code, {}, KindOf(code)};
}

inline Error MakeError(std::string path, std::string detail, ErrorKind kind = ErrorKind::Other) {
    return Error{std::move(path), {}, std::move(detail), kind};
}

}  // namespace tessaly
