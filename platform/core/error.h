// Errors as values for ntsys's insides: a system call's errno with the call's name, or a Win32 code.
#pragma once

#include <cerrno>
#include <string>
#include <utility>
#include <variant>

namespace ntsys {

// An errno and a Win32 code may share a number (EPIPE and ERROR_SHARING_VIOLATION are both 32), so
// the number is never handed out bare: a caller asks whether it is a given errno or a given Win32
// code, and the API is given win32_code().
class Error {
  public:
    static Error from_errno(std::string call, int code = errno) {
        return Error(Kind::Errno, code, std::move(call));
    }
    static Error from_win32(unsigned code, std::string context) {
        return Error(Kind::Win32, static_cast<int>(code), std::move(context));
    }

    bool is_errno() const { return m_kind == Kind::Errno; }
    bool is_errno(int code) const { return is_errno() && m_code == code; }
    bool is_win32() const { return m_kind == Kind::Win32; }
    bool is_win32(unsigned code) const { return is_win32() && static_cast<unsigned>(m_code) == code; }
    const std::string& context() const { return m_context; }
    // The Win32 code that best describes this error to an API caller.
    unsigned win32_code() const;
    // A line for logs: the call or context, then the system's text.
    std::string to_string() const;

  private:
    enum class Kind { Errno, Win32 };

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
