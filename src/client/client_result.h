// The value-or-error type of the client library.
//
// Every call of the library returns a Result: the value, or an error with its kind and a
// one-line text for the operator. Nothing is thrown across the library's interface.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace zum::client {

enum class ErrorKind {
    kUnreachable,     // the connection could not be made
    kNoReply,         // not one byte of a reply within the time-out
    kServerBusy,      // a new connection was taken but nothing on it answered: the server
                      // holds it in its backlog while both client slots are in use
    kConnectionLost,  // the server closed the connection, or did not take the request
    kBadReply,        // a reply began but is incomplete within the time-out, is not a valid
                      // frame, carries another code, or its payload does not have the
                      // command's layout
    kBadRequest,      // the request cannot be sent (too long for a frame)
    kOperationFailed, // the server answered, and reports that the operation failed
    kRefused,         // the server took the request but ended the operation without doing it
    kInterrupted,     // the caller asked a long operation to end (Ctrl+C)
};

struct Error {
    ErrorKind kind = ErrorKind::kBadReply;
    std::string text;  // one line, no line end
};

template <typename T>
class [[nodiscard]] Result {
  public:
    Result(T value) : value_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
    Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const T& operator*() const& { return *value_; }
    const T* operator->() const { return &*value_; }

    // The error; only when !ok().
    const Error& error() const { return error_; }

  private:
    std::optional<T> value_;
    Error error_;
};

}  // namespace zum::client
