/*
 * Carries out the registry commands on a key name that is already parsed. Inner functions pass a
 * Windows status up, and the public ones turn it into a message and an exit code through `failed`
 * and `succeeded`. A key on another computer goes through `ConnectedRoot::connect` first, which
 * swaps the key's root for a remote handle; the object must outlive the command using that key.
 * Listing and deletion both walk the tree recursively, on names collected beforehand by
 * `subkeys_of`.
 */
#include "reg_commands.h"

#include "common/error_text.h"
#include "common/exit_code.h"
#include "common/visible_text.h"
#include "reg_format.h"

#include <ntsys/kernel.h>
#include <ntsys/reg_key.h>

#include <cstdio>
#include <vector>

namespace reg {

namespace {

using ntsys::RegKey;

// Prints the system's text for the status and returns the exit code, so that callers can end with
// `return failed(status)`.
int failed(LSTATUS status) {
    std::fprintf(stderr, "ERROR: %s\n", tools::system_text(static_cast<DWORD>(status)).c_str());
    tools::print_failure_detail(static_cast<DWORD>(status));
    return tools::Refused;
}

// Used by the commands that change something; a query's listing is its own answer.
int succeeded() {
    std::printf("%s\n", tools::system_text(ERROR_SUCCESS).c_str());
    return tools::Done;
}

// For display only. In the registry the default value's name is the empty string, and calls must
// use that.
std::string shown_name(const std::string& name) {
    return name.empty() ? "(Default)" : name;
}

// Names and data come from the registry and may hold control characters, so both go through
// `visible` after formatting.
void print_value(const std::string& name, DWORD type, const std::string& data) {
    std::printf("    %s    %s    %s\n", tools::visible(shown_name(name)).c_str(), type_name(type).c_str(),
                tools::visible(format_data(type, data)).c_str());
}

// Collects all names before the caller acts on them. Deleting during the enumeration would shift
// the indexes and skip keys: with A, B and C, deleting A at index 0 moves B there, and index 1
// gives C.
std::vector<std::string> subkeys_of(HKEY key, LSTATUS& status) {
    std::vector<std::string> names;
    char name[NTSYS_MAX_KEY_NAME + 1];
    for (DWORD index = 0;; ++index) {
        // Set anew in each round, because the call replaces the buffer size with the length of the
        // name it returned.
        DWORD length = sizeof(name);
        status = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        // This status is the normal end of the list, so it is turned into success; for a key
        // without subkeys it comes at index 0.
        if (status == ERROR_NO_MORE_ITEMS) {
            status = ERROR_SUCCESS;
            return names;
        }
        // The names found so far are returned along with the error, so callers must look at
        // `status` before relying on the list.
        if (status != ERROR_SUCCESS)
            return names;
        names.emplace_back(name, length);
    }
}

// Name and data are built from pointer and length, so data with zero bytes inside is kept whole.
BOOL print_listed_value(LPCSTR name, DWORD name_length, DWORD type, const BYTE* data, DWORD size, LPVOID) {
    print_value(std::string(name, name_length), type, std::string(reinterpret_cast<const char*>(data), size));
    return TRUE;
}

// The values come in few calls rather than one each: a tool's run is mostly its round trips.
LSTATUS print_values(HKEY key) {
    return NtsysRegEnumValues(key, 0, print_listed_value, nullptr);
}

// One key with its values; below it either its subkeys' names, or with recurse each subkey in full.
LSTATUS print_key(HKEY key, const std::string& full_name, bool recurse) {
    // The name is printed before anything is read, so after a failure the output ends with the key
    // that caused it.
    std::printf("\n%s\n", tools::visible(full_name).c_str());
    if (LSTATUS status = print_values(key); status != ERROR_SUCCESS)
        return status;
    LSTATUS status = ERROR_SUCCESS;
    std::vector<std::string> names = subkeys_of(key, status);
    if (status != ERROR_SUCCESS)
        return status;
    if (!recurse) {
        if (!names.empty())
            std::printf("\n");
        for (const auto& name : names)
            std::printf("%s\\%s\n", tools::visible(full_name).c_str(), tools::visible(name).c_str());
        return ERROR_SUCCESS;
    }
    // Goes depth first: with A, A\X and B below the key, the order is A, A\X, B. The first key
    // that cannot be opened or read ends the whole listing with its status.
    for (const auto& name : names) {
        RegKey child;
        if ((status = RegOpenKeyExA(key, name.c_str(), 0, KEY_READ, child.put())) != ERROR_SUCCESS)
            return status;
        if ((status = print_key(child.get(), full_name + "\\" + name, recurse)) != ERROR_SUCCESS)
            return status;
    }
    return ERROR_SUCCESS;
}

// Works from the bottom up, because `RegDeleteKeyA` refuses a key that still has subkeys. There is
// no rollback: if a subkey fails, those deleted before it stay deleted and the parent is kept.
LSTATUS delete_tree(HKEY parent, const std::string& path) {
    RegKey key;
    LSTATUS status = RegOpenKeyExA(parent, path.c_str(), 0, KEY_READ | DELETE, key.put());
    if (status != ERROR_SUCCESS)
        return status;
    std::vector<std::string> names = subkeys_of(key.get(), status);
    for (const auto& name : names) {
        // After the first failure the remaining names are passed over, and that first status is
        // the one returned.
        if (status == ERROR_SUCCESS)
            status = delete_tree(key.get(), name);
    }
    return status == ERROR_SUCCESS ? RegDeleteKeyA(parent, path.c_str()) : status;
}

} // namespace

ConnectedRoot::~ConnectedRoot() {
    if (m_root)
        RegCloseKey(m_root);
}

// Returns 0 to carry on, or an exit code after printing the error. A key without a computer name
// is left as it is and uses the local root.
int ConnectedRoot::connect(KeyName& key) {
    if (key.computer.empty())
        return 0;
    // Another computer's current user is nobody here: its machine keys are all it offers.
    if (key.root != HKEY_LOCAL_MACHINE) {
        std::fprintf(stderr, "ERROR: Only HKLM can be reached on another computer, not %s.\n",
                     key.root_name.c_str());
        return tools::Refused;
    }
    if (LSTATUS status = RegConnectRegistryA(key.computer.c_str(), key.root, &m_root);
        status != ERROR_SUCCESS)
        return failed(status);
    // From here on the key leads to the other computer. The handle still belongs to this object,
    // so the key must not be used after it is destroyed.
    key.root = m_root;
    return 0;
}

int query_key(const KeyName& name, const ValueChoice& value, bool recurse) {
    RegKey key;
    if (LSTATUS status = RegOpenKeyExA(name.root, name.path.c_str(), 0, KEY_READ, key.put());
        status != ERROR_SUCCESS)
        return failed(status);
    // No name means the whole key is listed. The default value is not this case: its name is
    // present but empty.
    if (!value.name) {
        LSTATUS status = print_key(key.get(), name.full(), recurse);
        return status == ERROR_SUCCESS ? 0 : failed(status);
    }
    DWORD type = 0, size = 0;
    // The first call passes no buffer and only learns the size; the second fetches the data.
    // Should the value grow in between, the second call fails and the command reports that.
    LSTATUS status = RegQueryValueExA(key.get(), value.name->c_str(), nullptr, &type, nullptr, &size);
    std::string data(size, '\0');
    if (status == ERROR_SUCCESS)
        status = RegQueryValueExA(key.get(), value.name->c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
    if (status != ERROR_SUCCESS)
        return failed(status);
    // The second call sets `size` to the bytes it actually wrote, so a value that shrank in
    // between leaves no trailing zeros.
    data.resize(size);
    std::printf("\n%s\n", tools::visible(name.full()).c_str());
    print_value(*value.name, type, data);
    return 0;
}

int add_key(const KeyName& name, const ValueChoice& value, const std::string& type_text,
            const std::string& data_text) {
    // Type and data are checked before the key is created, so a mistyped `/t` or `/d` leaves no
    // new key behind. An unknown type and data that does not fit both end up as an empty `data`.
    std::optional<DWORD> type = type_of_name(type_text);
    std::optional<std::string> data = type ? parse_data(*type, data_text) : std::nullopt;
    if (!data) {
        std::fprintf(stderr, "ERROR: \"%s\" is not data of type %s.\n", tools::visible(data_text).c_str(),
                     tools::visible(type_text).c_str());
        return tools::UsageError;
    }
    RegKey key;
    LSTATUS status = RegCreateKeyExA(name.root, name.path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, key.put(), nullptr);
    // Without a value name the command only makes sure the key exists; an existing key is opened
    // and its values stay.
    if (status == ERROR_SUCCESS && value.name)
        status =
            RegSetValueExA(key.get(), value.name->c_str(), 0, *type,
                           reinterpret_cast<const BYTE*>(data->data()), static_cast<DWORD>(data->size()));
    return status == ERROR_SUCCESS ? succeeded() : failed(status);
}

int delete_key(const KeyName& name, const ValueChoice& value) {
    if (!value.name) {
        // An empty path means a root such as HKLM itself. It is refused here, before `delete_tree`
        // could start removing what lies below it.
        LSTATUS status = name.path.empty() ? ERROR_ACCESS_DENIED : delete_tree(name.root, name.path);
        return status == ERROR_SUCCESS ? succeeded() : failed(status);
    }
    RegKey key;
    // Deleting a value needs only the right to set values, so no more than that is asked for.
    LSTATUS status = RegOpenKeyExA(name.root, name.path.c_str(), 0, KEY_SET_VALUE, key.put());
    if (status == ERROR_SUCCESS)
        status = RegDeleteValueA(key.get(), value.name->c_str());
    return status == ERROR_SUCCESS ? succeeded() : failed(status);
}

} // namespace reg
