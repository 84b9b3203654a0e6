// Setting, reading, deleting and listing values.
#include "registry/registry_call.h"

using namespace ntsys;
using client::copy_name;
using client::copy_out;
using client::key_id_of;
using client::registry_call;

// These functions carry a key's values to and from the daemon through registry_call, one request
// for each operation. A null value name becomes the empty name, which is the key's default value.
// Reads ask for the bytes only when the caller gave a buffer, and copy_out then applies the size
// rules to the reply. NtsysRegEnumValues differs from the rest: it fetches values several at a
// time and hands them to a callback, moving its own index forward between requests.
extern "C" LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData,
                                  DWORD cbData) {
    // Null data is accepted only with a size of zero, and an oversized value is turned down before
    // its bytes are copied into a request.
    if ((!lpData && cbData > 0) || cbData > NTSYS_MAX_VALUE_SIZE)
        return ERROR_INVALID_PARAMETER;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    auto* set = call.mutable_set_value();
    set->set_key(key_id_of(hKey));
    set->set_name(lpValueName ? lpValueName : "");
    set->set_type(dwType);
    // With no bytes the field stays unset and reads as empty, so a null lpData is never turned
    // into a string.
    if (cbData > 0)
        set->set_data(reinterpret_cast<const char*>(lpData), cbData);
    proto::RegistryReply reply;
    return static_cast<LSTATUS>(registry_call(call, reply));
}

extern "C" LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                                    LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    auto* query = call.mutable_query_value();
    query->set_key(key_id_of(hKey));
    query->set_name(lpValueName ? lpValueName : "");
    // This must agree with the buffer given to copy_out below, which rejects a reply that brings
    // data nobody asked for or lacks data that was.
    query->set_want_data(lpData != nullptr);
    proto::RegistryReply reply;
    LSTATUS status = static_cast<LSTATUS>(registry_call(call, reply));
    if (status != ERROR_SUCCESS)
        return status;
    const auto& value = reply.query_value();
    // value.size() is the size the reply declares, not the bytes it carries. For a 20-byte value
    // and no buffer, the data is empty and *lpcbData becomes 20; with room for 8 it also becomes
    // 20, but the result is ERROR_MORE_DATA.
    LSTATUS copied = copy_out(value.data(), value.size(), lpData, lpcbData);
    // The type is given even when the buffer was too short; only a malformed reply withholds it.
    if (lpType && copied != RPC_X_BAD_STUB_DATA)
        *lpType = value.type();
    return copied;
}

extern "C" LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    call.mutable_delete_value()->set_key(key_id_of(hKey));
    call.mutable_delete_value()->set_name(lpValueName ? lpValueName : "");
    proto::RegistryReply reply;
    return static_cast<LSTATUS>(registry_call(call, reply));
}

extern "C" LSTATUS RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                                 LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    proto::RegistryCall call;
    auto* enumerate = call.mutable_enum_value();
    enumerate->set_key(key_id_of(hKey));
    enumerate->set_index(dwIndex);
    enumerate->set_want_data(lpData != nullptr);
    proto::RegistryReply reply;
    LSTATUS status = static_cast<LSTATUS>(registry_call(call, reply));
    if (status != ERROR_SUCCESS)
        return status;
    const auto& value = reply.enum_value();
    // The name comes first: if it does not fit, the data size and type keep what the caller put
    // there. If only the data is too long, the name has already been written.
    if (LSTATUS copied = copy_name(value.name(), NTSYS_MAX_VALUE_NAME, lpValueName, lpcchValueName);
        copied != ERROR_SUCCESS)
        return copied;
    LSTATUS copied = copy_out(value.data(), value.size(), lpData, lpcbData);
    if (lpType && copied != RPC_X_BAD_STUB_DATA)
        *lpType = value.type();
    return copied;
}

extern "C" LSTATUS NtsysRegEnumValues(HKEY hKey, DWORD dwIndex, NTSYS_REG_VALUE_PROC lpProc,
                                      LPVOID lpContext) {
    if (!lpProc)
        return ERROR_INVALID_PARAMETER;
    if (!hKey)
        return ERROR_INVALID_HANDLE;
    // The call and reply are built anew each round, so nothing from the last batch is left in
    // them.
    for (DWORD index = dwIndex;;) {
        proto::RegistryCall call;
        call.mutable_enum_values()->set_key(key_id_of(hKey));
        call.mutable_enum_values()->set_index(index);
        proto::RegistryReply reply;
        if (LSTATUS status = static_cast<LSTATUS>(registry_call(call, reply)); status != ERROR_SUCCESS)
            return status;
        const auto& values = reply.enum_values().values();
        // Each value is handed on as it came: its name and data must be ones a key can hold, and
        // the listing cannot go past the last index there is.
        for (const auto& value : values) {
            // The whole batch is checked before its first value is handed on, so a bad reply
            // delivers none of its own values, though earlier batches may already have reached the
            // callback.
            if (!client::sound_name(value.name(), NTSYS_MAX_VALUE_NAME) ||
                value.data().size() > NTSYS_MAX_VALUE_SIZE)
                return RPC_X_BAD_STUB_DATA;
        }
        // This keeps the addition below from wrapping to the start: at index 0xFFFFFFFE one value
        // passes and two are refused.
        if (static_cast<DWORD>(values.size()) > 0xFFFFFFFFu - index)
            return RPC_X_BAD_STUB_DATA;
        for (const auto& value : values) {
            // The name and data pointers lead into the reply and die with it, so a callback must
            // copy what it keeps. Its returning false ends the listing as a success.
            if (!lpProc(value.name().c_str(), static_cast<DWORD>(value.name().size()), value.type(),
                        reinterpret_cast<const BYTE*>(value.data().data()),
                        static_cast<DWORD>(value.data().size()), lpContext))
                return ERROR_SUCCESS;
        }
        // An empty batch ends the listing even if more is promised, since the index would not move
        // and the same request would repeat for ever.
        if (!reply.enum_values().more() || values.empty())
            return ERROR_SUCCESS;
        index += static_cast<DWORD>(values.size());
    }
}
