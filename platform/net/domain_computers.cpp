#include "net/domain_computers.h"

#include "client/daemon_connection.h"
#include "client/network_computers.h"
#include "client/remote_target.h"

#include <ntsys/reg_value.h>
#include <ntsys/registry.h>

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace ntsys::net {

namespace {

std::string domain_of_network_key() {
    std::string domain = "WORKGROUP";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, client::network_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return domain;
    std::string named;
    if (read_text_value(key, "Domain", named) == ERROR_SUCCESS && !named.empty())
        domain = named;
    RegCloseKey(key);
    return domain;
}

void add_once(std::vector<std::string>& computers, const std::string& name) {
    bool known = std::any_of(computers.begin(), computers.end(), [&name](const std::string& listed) {
        return ::strcasecmp(listed.c_str(), name.c_str()) == 0;
    });
    if (!known)
        computers.push_back(name);
}

// Says once in the process, on standard error, that a mapping is left out: it can never be reached.
void note_invalid_mapping(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string> noted;
    std::lock_guard lock(mutex);
    if (!noted.insert(name).second)
        return;
    std::string shown;
    for (unsigned char c : name) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, c < 0x20 || c >= 0x7F ? "\\x%02X" : "%c", c);
        shown += escaped;
    }
    std::fprintf(
        stderr,
        "ntsys: HKLM\\%s\\%s is no computer name; that computer is not listed and cannot be reached\n",
        client::computers_key, shown.c_str());
}

void add_listed_computers(std::vector<std::string>& computers) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, client::computers_key, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        DWORD length = sizeof(name);
        if (RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        if (client::valid_computer_name(name))
            add_once(computers, name);
        else
            note_invalid_mapping(name);
    }
    RegCloseKey(key);
}

} // namespace

DWORD read_domain_list(DomainList& list) {
    auto local = client::local_connection();
    if (local.is_error())
        return local.error().win32_code();
    list.domain = domain_of_network_key();
    list.computers = {local.value()->computer_name()};
    add_listed_computers(list.computers);
    for (const auto& found : client::found_computers())
        add_once(list.computers, found.name);
    return ERROR_SUCCESS;
}

} // namespace ntsys::net
