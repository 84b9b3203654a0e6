// The calling thread's last error code.
#include <ntsys/kernel.h>

namespace {
thread_local DWORD t_last_error = ERROR_SUCCESS;
}

extern "C" DWORD GetLastError() {
    return t_last_error;
}

extern "C" void SetLastError(DWORD dwErrCode) {
    t_last_error = dwErrCode;
}
