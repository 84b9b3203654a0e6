// Errors as values for ntsys's insides: a system call's errno with the call's name, or a Win32 code.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace ntsys {

class Error {
  public:
    enum class Kind { Errno, Win32 };

    static Error from_errno(std::string call, int code = errno) {
        return Error(Kind::Errno, code, std::move(call));
    }
    static Error from_win32(unsigned code, std::string context) {
        return Error(Kind::Win32, static_cast<int>(code), std::move(context));
    }

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    const std::string& context() const { return m_context; }
    // The Win32 code that best describes this error to an API caller.
    unsigned win32_code() const;
    // A line for logs: the call or context, then the system's text.
    std::string to_string() const;

  private:
    Error(Kind kind, int code, std::string context)
        : m_kind(kind), m_code(code), m_context(std::move(context)) {}

    Kind m_kind;           // Whether m_code is an errno or a Win32 code.
    int m_code;            // The error number.
    std::string m_context; // The system call or the operation that failed.
};

template <typename T> class [[nodiscard]] ErrorOr {
  public:
    ErrorOr(T value) : m_value(std::move(value)) {}
    ErrorOr(Error error) : m_value(std::move(error)) {}

    bool is_error() const { return std::holds_alternative<Error>(m_value); }
    explicit operator bool() const { return !is_error(); }
    const Error& error() const { return std::get<Error>(m_value); }
    T& value() { return std::get<T>(m_value); }
    const T& value() const { return std::get<T>(m_value); }
    T release_value() { return std::move(std::get<T>(m_value)); }

  private:
    std::variant<T, Error> m_value;
};

template <> class [[nodiscard]] ErrorOr<void> {
  public:
    ErrorOr() = default;
    ErrorOr(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    const Error& error() const { return m_error; }
    void release_value() {}

  private:
    Error m_error = Error::from_win32(0, {});
    bool m_failed = false;
};

// The Win32 code a reply carries for a result: ERROR_SUCCESS (0) when it holds a value.
template <typename T> unsigned win32_code_of(const ErrorOr<T>& result) {
    return result.is_error() ? result.error().win32_code() : 0;
}

} // namespace ntsys

// Returns the error of an ErrorOr expression from the enclosing function, or yields its value.
#define TRY(expression)                                                                                      \
    ({                                                                                                       \
        auto _try_result = (expression);                                                                     \
        if (_try_result.is_error())                                                                          \
            return _try_result.error();                                                                      \
        _try_result.release_value();                                                                         \
    })
