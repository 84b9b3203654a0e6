// GetComputerNameA: the name of the computer whose daemon this process talks to.
#include "client/daemon_connection.h"

#include <ntsys/kernel.h>

#include <cstring>

// Takes the name from the local daemon connection and copies it with its terminating zero. On
// success *nSize becomes the length without the zero, on overflow the size needed including it: a
// 5-letter name gives 5 or 6.
extern "C" BOOL GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    if (!nSize || (!lpBuffer && *nSize > 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto connection = ntsys::client::local_connection();
    if (connection.is_error()) {
        SetLastError(connection.error().win32_code());
        return FALSE;
    }
    const std::string& name = connection.value()->computer_name();
    if (name.size() + 1 > *nSize) {
        *nSize = static_cast<DWORD>(name.size() + 1);
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), name.size() + 1);
    *nSize = static_cast<DWORD>(name.size());
    return TRUE;
}
