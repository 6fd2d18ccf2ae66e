#pragma once

#include <string>
#include <system_error>
#include <utility>
#include <variant>

namespace tessaly {

// What failed: the file (or folder) concerned and the system's reason.
struct Error {
    std::string path;
    std::error_code code;
    std::string detail;  // our own words when there is no system error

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
    return Error{std::move(path), code, {}};
}

inline Error MakeError(std::string path, std::string detail) {
    return Error{std::move(path), {}, std::move(detail)};
}

}  // namespace tessaly
