#include "core/error.h"

#include <cstring>

namespace ntsys {

namespace {

// The Win32 codes that API callers expect for the errno values ntsys meets.
unsigned win32_from_errno(int code) {
    switch (code) {
    case 0:
        return 0;
    case ENOENT:
        return 2; // ERROR_FILE_NOT_FOUND
    case EACCES:
    case EPERM:
        return 5; // ERROR_ACCESS_DENIED
    case EBADF:
        return 6; // ERROR_INVALID_HANDLE
    case ENOMEM:
        return 8; // ERROR_NOT_ENOUGH_MEMORY
    case EINVAL:
        return 87; // ERROR_INVALID_PARAMETER
    case EPIPE:
    case ECONNRESET:
        return 109; // ERROR_BROKEN_PIPE
    case ENAMETOOLONG:
        return 206; // ERROR_FILENAME_EXCED_RANGE
    case ENOEXEC:
        return 11; // ERROR_BAD_FORMAT
    case ECONNREFUSED:
    case ETIMEDOUT:
        return 1722; // RPC_S_SERVER_UNAVAILABLE
    default:
        return 31; // ERROR_GEN_FAILURE
    }
}

} // namespace

unsigned Error::win32_code() const {
    return m_kind == Kind::Win32 ? static_cast<unsigned>(m_code) : win32_from_errno(m_code);
}

std::string Error::to_string() const {
    if (m_kind == Kind::Errno)
        return m_context + ": " + std::strerror(m_code);
    return m_context + ": error " + std::to_string(m_code);
}

} // namespace ntsys
