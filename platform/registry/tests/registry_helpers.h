// Small helpers for the registry tests: keys that close themselves and values as byte strings.
#pragma once

#include <ntsys/reg_key.h>

#include <string>

namespace registry_test {

using Key = ntsys::RegKey;

inline LSTATUS create(HKEY root, const char* path, Key& key, REGSAM access = KEY_ALL_ACCESS,
                      DWORD* disposition = nullptr) {
    return RegCreateKeyExA(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.put(),
                           disposition);
}

inline LSTATUS open(HKEY root, const char* path, Key& key, REGSAM access = KEY_READ) {
    return RegOpenKeyExA(root, path, 0, access, key.put());
}

inline LSTATUS set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

struct Queried {
    LSTATUS status = ERROR_SUCCESS;
    DWORD type = 0;
    std::string data;
};

// Reads a value through a buffer of the size the first call reports.
inline Queried query(HKEY key, const char* name) {
    Queried result;
    DWORD size = 0;
    result.status = RegQueryValueExA(key, name, nullptr, &result.type, nullptr, &size);
    if (result.status != ERROR_SUCCESS)
        return result;
    result.data.resize(size);
    result.status = RegQueryValueExA(key, name, nullptr, &result.type,
                                     reinterpret_cast<BYTE*>(result.data.data()), &size);
    result.data.resize(size);
    return result;
}

// A process's connection to a daemon that has gone fails its next call once and then reconnects;
// this spends that call, so that what follows talks to the daemon running now.
inline bool reconnect() {
    return RegCloseKey(HKEY_LOCAL_MACHINE) == ERROR_SUCCESS ||
           RegCloseKey(HKEY_LOCAL_MACHINE) == ERROR_SUCCESS;
}

inline std::string dword_bytes(DWORD value) {
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

} // namespace registry_test
