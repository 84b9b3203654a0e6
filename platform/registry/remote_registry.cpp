// RegConnectRegistryA: a root of this or another computer's registry.
#include "registry/key_table.h"
#include "registry/registry_call.h"

using namespace ntsys;

extern "C" LSTATUS RegConnectRegistryA(LPCSTR lpMachineName, HKEY hKey, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    // Only the machine-wide roots are offered to other computers.
    if (hKey != HKEY_LOCAL_MACHINE && hKey != HKEY_USERS)
        return ERROR_INVALID_HANDLE;
    DWORD error = ERROR_SUCCESS;
    auto connection = client::connection_for(lpMachineName, error);
    if (!connection)
        return static_cast<LSTATUS>(error);
    DWORD local_error = ERROR_SUCCESS;
    if (connection == client::local_connection(local_error)) {
        *phkResult = hKey;
        return ERROR_SUCCESS;
    }
    *phkResult = client::key_of(client::add_remote_root(std::move(connection), client::key_id_of(hKey)));
    return ERROR_SUCCESS;
}
