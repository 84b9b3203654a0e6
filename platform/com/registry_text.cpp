#include "com/registry_text.h"

#include <ntsys/reg_key.h>
#include <ntsys/reg_value.h>

#include <vector>

namespace ntsys::com {

std::optional<std::string> read_registry_text(HKEY root, const std::string& path,
                                              const std::string& value_name) {
    RegKey key;
    if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS)
        return std::nullopt;
    std::string text;
    if (read_text_value(key.get(), value_name.c_str(), text) != ERROR_SUCCESS)
        return std::nullopt;
    return text;
}

LSTATUS write_registry_text(HKEY root, const std::string& path, const std::string& value_name,
                            const std::string& text) {
    RegKey key;
    LSTATUS status = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                     nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    // The stored size includes the terminator.
    return RegSetValueExA(key.get(), value_name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size() + 1));
}

LSTATUS delete_registry_tree(HKEY root, const std::string& path) {
    // Names are gathered before anything is deleted, because removing subkeys during the
    // enumeration would shift the indices. The inner scope closes the key before the deletions.
    std::vector<std::string> children;
    {
        RegKey key;
        LSTATUS status = RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put());
        if (status == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (status != ERROR_SUCCESS)
            return status;
        for (DWORD index = 0;; ++index) {
            char name[NTSYS_MAX_KEY_NAME + 1];
            // RegEnumKeyExA overwrites the length with the name's, so it starts at the full
            // capacity again each round.
            DWORD length = sizeof name;
            if (RegEnumKeyExA(key.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            children.emplace_back(name, length);
        }
    }
    for (const std::string& child : children) {
        if (LSTATUS status = delete_registry_tree(root, path + "\\" + child); status != ERROR_SUCCESS)
            return status;
    }
    LSTATUS status = RegDeleteKeyA(root, path.c_str());
    // A key that has vanished since it was opened is already in the wanted state.
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

} // namespace ntsys::com
