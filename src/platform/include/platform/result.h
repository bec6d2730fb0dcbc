// How every fallible function of the core says what went wrong: an Error
// (a kind to act on and a reason a person can read), and Result<T>, which
// holds either the value or the Error.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quenmark {

// What kind of failure an Error is. Records keep it, so that an export can
// say what kind of failure a link met (error_kind_name).
enum class ErrorKind {
    none,         // no failure
    timeout,      // no connection, or silence, within the time allowed
    connect,      // the host was not found or refused the connection
    tls,          // the TLS handshake or the certificate check failed
    too_large,    // an answer, a file or a line over its limit
    aborted,      // stopped from outside (a stop request, a closed window)
    redirect,     // a redirect that the request's rule does not follow
    protocol,     // an exchange that broke off or made no sense
    service,      // the service answered that it failed, or an unusable answer
    rate_limited, // the service asked to slow down, and the waits ran out
    invalid,      // input that is malformed or refused by a rule
    unsafe,       // a file whose owner or permissions cannot be trusted
    io,           // the operating system refused a file or folder operation
};

// The kind as records and messages write it: "timeout", "rate_limited", …;
// "" for none.
[[nodiscard]] const char* error_kind_name(ErrorKind kind);

// The kind a name of error_kind_name stands for; none for any other text.
[[nodiscard]] ErrorKind error_kind_from_name(std::string_view name);

// A failure: its kind and a reason a person can read (never a secret).
// kind none means no failure.
struct Error {
    ErrorKind kind = ErrorKind::none;
    std::string reason;

    [[nodiscard]] bool failed() const { return kind != ErrorKind::none; }
};

// Either a T or the Error that kept it from being made.
template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // The value; only when ok().
    [[nodiscard]] T& value() & { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    // The error; only when !ok().
    [[nodiscard]] const Error& error() const { return std::get<1>(state_); }

    // The value, or `fallback` after a failure.
    [[nodiscard]] T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

private:
    std::variant<T, Error> state_;
};

// Success or the Error of a function that gives nothing else back.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : error_(std::move(error)) {}

    [[nodiscard]] bool ok() const { return !error_.failed(); }
    explicit operator bool() const { return ok(); }
    [[nodiscard]] const Error& error() const { return error_; }

private:
    Error error_;
};

using Status = Result<void>;

// An Error of `kind` with `reason`, to return as any Result.
[[nodiscard]] inline Error fail(ErrorKind kind, std::string reason)
{
    return Error{kind, std::move(reason)};
}

} // namespace quenmark
