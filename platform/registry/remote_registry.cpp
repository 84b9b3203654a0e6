// RegConnectRegistryA: a root of this or another computer's registry.
#include "registry/key_table.h"
#include "registry/registry_call.h"

using namespace ntsys;

extern "C" LSTATUS RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Each user's hive is served only as that user's own HKEY_CURRENT_USER, so there is no
    // HKEY_USERS to offer, here or there; HKEY_LOCAL_MACHINE is the one root another computer has.
    if (hKey == HKEY_USERS)
        return ERROR_NOT_SUPPORTED;
    if (hKey != HKEY_LOCAL_MACHINE)
        return ERROR_INVALID_HANDLE;
    auto connection = client::connection_for(lpMachineName);
    if (connection.is_error())
        return static_cast<LSTATUS>(connection.error().win32_code());
    auto local = client::local_connection();
    if (!local.is_error() && connection.value() == local.value()) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    *phkResult = client::key_of(client::add_remote_root(connection.release_value(), client::key_id_of(hKey)));
    return ERROR_SUCCESS;
}
