#pragma once

#include <cstdint>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace tessaly {

// What kind of failure an error is, for code that decides by it; the words for a person come
// from Message(). These are the system's kinds; the layers above name their own reasons from
// FirstOwnReason on (the store's are in store/reason.h), so one Error carries either.
enum class ErrorKind : std::uint8_t {
    Other,       // none of those below, and no reason of a layer above
    NotFound,    // no such file or folder
    NoSpace,     // the volume is full, or the file is too large for its file system
    ReadOnly,    // the file system is mounted read-only
    Denied,      // no permission
    Busy,        // held by another program: a lock that is taken, a busy device
    NotAFile,    // a pipe, device, socket or link where a file is needed
    IsAFolder,   // a folder where a file is needed
    NotAFolder,  // an entry that is no folder where a folder is needed
    Exists,      // a name that is taken already
    NoMemory,    // not enough memory to go on
    Invalid,     // the system refused the call as it was made (a direct write it cannot take)
    Io,          // the device failed to read or write
    FirstOwnReason = 64,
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
