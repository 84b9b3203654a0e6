#include "testing/two_computers.h"

#include <ntsys/registry.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace ntsys::testing {

namespace {

const char* network_key = "Software\\ntsys\\Network";

// Creates the key if it is missing and opens it otherwise, so callers need not prepare it. The key
// is closed whether or not the value could be set.
bool set_value(const std::string& path, const std::string& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    bool set =
        RegSetValueExA(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return set;
}

bool set_text(const std::string& path, const std::string& name, const std::string& text) {
    // The size of a REG_SZ value includes the terminating NUL: "FARPC" is stored as 6 bytes.
    return set_value(path, name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

bool set_number(const std::string& path, const std::string& name, unsigned number) {
    DWORD value = number;
    return set_value(path, name, REG_DWORD, &value, sizeof(value));
}

// For "FARPC" this gives Software\ntsys\Network\Computers\FARPC.
std::string computer_key(const std::string& computer) {
    return std::string(network_key) + "\\Computers\\" + computer;
}

} // namespace

TwoComputers::TwoComputers(std::vector<std::string> local_arguments,
                           std::vector<std::string> remote_arguments) {
    remote_arguments.insert(remote_arguments.end(), {"--computer-name", remote_name});
    local_arguments.insert(local_arguments.end(), {"--computer-name", local_name});
    // Each instance points NTSYS_ROOT at itself; the local one comes last.
    m_remote = std::make_unique<TestInstance>(remote_arguments);
    m_local = std::make_unique<TestInstance>(local_arguments);
    // The log lies in the local root, so it goes away with that instance.
    m_log = m_local->root() + "/remote-shell.log";
    ::setenv("NTSYS_TEST_SHELL_LOG", m_log.c_str(), 1);
    // The writes from here on need the local daemon as the current instance, so they follow both
    // starts.
    set_setting("RemoteShell", program_path("ntsys_test_remote_shell"));
    map_value(remote_name, "Root", m_remote->root());
    map_value(remote_name, "Program", program_path("ntsysd"));
}

TwoComputers::~TwoComputers() {
    ::unsetenv("NTSYS_TEST_SHELL_LOG");
}

std::vector<std::string> TwoComputers::shell_starts() const {
    std::vector<std::string> lines;
    // Before the shell's first start there is no file, and the list is empty.
    std::ifstream file(m_log);
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    return lines;
}

bool TwoComputers::map_value(const std::string& computer, const std::string& name, const std::string& text) {
    return set_text(computer_key(computer), name, text);
}

bool TwoComputers::map_value(const std::string& computer, const std::string& name, unsigned number) {
    return set_number(computer_key(computer), name, number);
}

bool TwoComputers::set_setting(const std::string& name, const std::string& text) {
    return set_text(network_key, name, text);
}

bool TwoComputers::set_setting(const std::string& name, unsigned number) {
    return set_number(network_key, name, number);
}

} // namespace ntsys::testing
