// One value of an open key, read the way every part of the suite reads its settings: a text from a
// REG_SZ or REG_EXPAND_SZ value (as stored, unexpanded, up to its first zero, at any length), a
// number from a REG_DWORD of four bytes. The result is the first failure: RegQueryValueExA's own,
// or ERROR_INVALID_DATA for a value of another type or size; the output is left alone on a failure.
#pragma once

#include <ntsys/registry.h>
#include <ntsys/winerror.h>

#include <string>

namespace ntsys {

inline LSTATUS read_text_value(HKEY key, const char* name, std::string& text) {
    DWORD type = 0, size = 0;
    if (LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, nullptr, &size); status != ERROR_SUCCESS)
        return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    // It may grow between the two calls; the second then fails with ERROR_MORE_DATA.
    std::string data(size, '\0');
    if (LSTATUS status =
            RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
        status != ERROR_SUCCESS)
        return status;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_DATA;
    data.resize(size);
    text = data.substr(0, data.find('\0'));
    return ERROR_SUCCESS;
}

inline LSTATUS read_dword_value(HKEY key, const char* name, DWORD& value) {
    DWORD type = 0, read = 0, size = sizeof read;
    LSTATUS status = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&read), &size);
    // A value longer than four bytes is no number, whatever its type.
    if (status == ERROR_MORE_DATA)
        return ERROR_INVALID_DATA;
    if (status != ERROR_SUCCESS)
        return status;
    if (type != REG_DWORD || size != sizeof read)
        return ERROR_INVALID_DATA;
    value = read;
    return ERROR_SUCCESS;
}

} // namespace ntsys
