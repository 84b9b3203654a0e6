// Opening, creating, closing, flushing, deleting and listing keys.
#include "registry/registry_call.h"

using namespace ntsys;
using client::copy_name;
using client::key_id_of;
using client::key_of;
using client::registry_call;

// Each function here checks its arguments, packs them into one protobuf RegistryCall, passes it
// through registry_call and returns the status it gets, so a null handle costs no call. Handles
// travel as plain numbers: key_id_of on the way out, key_of for a key that was opened or created.
// Reply fields are read only after ERROR_SUCCESS. Nothing is remembered between calls, so a
// listing's position is just the index its caller passes.
extern "C" LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD dwOptions,
                                   REGSAM samDesired, const SECURITY_ATTRIBUTES*, PHKEY phkResult,
                                   LPDWORD lpdwDisposition) {
    // A null sub-key is refused before *phkResult is cleared, so that case leaves the caller's
    // variable as it was; any later failure leaves it null.
    if (!phkResult || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    auto* create = call.mutable_create_key();
    create->set_key(key_id_of(hKey));
    create->set_sub_key(lpSubKey);
    create->set_options(dwOptions);
    create->set_desired_access(samDesired);
    proto::RegistryReply reply;
    LSTATUS status = static_cast<LSTATUS>(registry_call(call, reply));
    if (status != ERROR_SUCCESS)
        return status;
    *phkResult = key_of(reply.create_key().handle());
    if (lpdwDisposition)
        *lpdwDisposition = reply.create_key().disposition();
    return ERROR_SUCCESS;
}

extern "C" LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    auto* open = call.mutable_open_key();
    open->set_key(key_id_of(hKey));
    // A null sub-key goes out as the empty name here, while creating and deleting refuse it.
    open->set_sub_key(lpSubKey ? lpSubKey : "");
    open->set_desired_access(samDesired);
    proto::RegistryReply reply;
    LSTATUS status = static_cast<LSTATUS>(registry_call(call, reply));
    if (status == ERROR_SUCCESS)
        *phkResult = key_of(reply.open_key().handle());
    return status;
}

extern "C" LSTATUS RegCloseKey(HKEY hKey) {
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    call.mutable_close_key()->set_key(key_id_of(hKey));
    proto::RegistryReply reply;
    return static_cast<LSTATUS>(registry_call(call, reply));
}

extern "C" LSTATUS RegFlushKey(HKEY hKey) {
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    call.mutable_flush_key()->set_key(key_id_of(hKey));
    proto::RegistryReply reply;
    return static_cast<LSTATUS>(registry_call(call, reply));
}

extern "C" LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    call.mutable_delete_key()->set_key(key_id_of(hKey));
    // The second mutable_delete_key gives the same message as the first, so both fields land in
    // one request.
    call.mutable_delete_key()->set_sub_key(lpSubKey);
    proto::RegistryReply reply;
    return static_cast<LSTATUS>(registry_call(call, reply));
}

extern "C" LSTATUS RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                                 LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                                 PFILETIME lpftLastWriteTime) {
    // copy_name uses the buffer and the count without checking them for null, so both must be
    // refused here.
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    call.mutable_enum_key()->set_key(key_id_of(hKey));
    call.mutable_enum_key()->set_index(dwIndex);
    proto::RegistryReply reply;
    LSTATUS status = static_cast<LSTATUS>(registry_call(call, reply));
    if (status != ERROR_SUCCESS)
        return status;
    // The count includes the terminating zero going in and leaves it out coming back: "Child"
    // needs at least 6 and returns 5. On failure the class and time outputs stay untouched.
    if (LSTATUS copied = copy_name(reply.enum_key().name(), NTSYS_MAX_KEY_NAME, lpName, lpcchName);
        copied != ERROR_SUCCESS)
        return copied;
    // Keys have no class names here.
    if (lpClass && lpcchClass && *lpcchClass > 0)
        lpClass[0] = '\0';
    if (lpcchClass)
        *lpcchClass = 0;
    if (lpftLastWriteTime) {
        std::uint64_t time = reply.enum_key().last_write_time();
        // FILETIME holds the 64-bit time as two halves: 0x0000000100000002 gives low 2 and high 1.
        lpftLastWriteTime->dwLowDateTime = static_cast<DWORD>(time);
        lpftLastWriteTime->dwHighDateTime = static_cast<DWORD>(time >> 32);
    }
    return ERROR_SUCCESS;
}
