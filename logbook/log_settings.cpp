/*
 * Keeps a log's size and retention as two registry values under the log's own key, on this
 * computer or another, and finds the log a source belongs to. Reading starts from the defaults and
 * replaces what it finds; writing creates the key when needed. retention_of and set_retention
 * translate between the choice and seconds, so both must agree on what 0 and never mean.
 */
#include "log_settings.h"

#include <ntsys/reg_key.h>
#include <ntsys/reg_value.h>
#include <ntsys/registry.h>

#include <strings.h>

namespace logbook {

namespace {

const std::string eventlog_key = "System\\CurrentControlSet\\Services\\EventLog";
constexpr DWORD never = 0xFFFFFFFFu;
constexpr DWORD day = 24 * 60 * 60;

// HKLM of the computer, which the key owner closes.
LSTATUS machine_root(const std::string& computer, ntsys::RegKey& root) {
    return RegConnectRegistryA(computer.empty() ? nullptr : computer.c_str(), HKEY_LOCAL_MACHINE, root.put());
}

bool read_dword(HKEY key, const char* name, DWORD& value) {
    return ntsys::read_dword_value(key, name, value) == ERROR_SUCCESS;
}

} // namespace

// Seven days become 7 * 86400 = 604800 seconds. OlderThan needs at least one day: zero days would
// give 0, which reads back as AsNeeded.
DWORD retention_of(const LogSettingValues& values) {
    switch (values.overwrite) {
    case Overwrite::AsNeeded:
        return 0;
    case Overwrite::OlderThan:
        return values.days * day;
    case Overwrite::Never:
        return never;
    }
    return 0;
}

void set_retention(LogSettingValues& values, DWORD retention) {
    if (retention == 0) {
        values.overwrite = Overwrite::AsNeeded;
    } else if (retention == never) {
        values.overwrite = Overwrite::Never;
    } else {
        values.overwrite = Overwrite::OlderThan;
        // A part of a day counts as a whole one: 90000 seconds give (90000 + 86399) / 86400 = 2
        // days, and writing that back stores 172800.
        values.days = std::max<DWORD>(1, (retention + day - 1) / day);
    }
}

DWORD read_log_settings(const std::string& computer, const std::string& log, LogSettingValues& values) {
    values = {};
    ntsys::RegKey root, key;
    if (LSTATUS status = machine_root(computer, root); status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    // A log without a key of its own has every default.
    if (RegOpenKeyExA(root.get(), (eventlog_key + "\\" + log).c_str(), 0, KEY_READ, key.put()) !=
        ERROR_SUCCESS)
        return ERROR_SUCCESS;
    DWORD number = 0;
    // A stored size of 0 is passed over and the default stays, while a Retention of 0 is a real
    // choice.
    if (read_dword(key.get(), "MaxSize", number) && number > 0)
        values.max_size = number;
    if (read_dword(key.get(), "Retention", number))
        set_retention(values, number);
    return ERROR_SUCCESS;
}

DWORD write_log_settings(const std::string& computer, const std::string& log,
                         const LogSettingValues& values) {
    ntsys::RegKey root, key;
    if (LSTATUS status = machine_root(computer, root); status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    LSTATUS status = RegCreateKeyExA(root.get(), (eventlog_key + "\\" + log).c_str(), 0, nullptr, 0,
                                     KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, key.put(), nullptr);
    if (status != ERROR_SUCCESS)
        return static_cast<DWORD>(status);
    DWORD retention = retention_of(values);
    // The values are written one after the other: if Retention fails, the new MaxSize is already
    // stored.
    status = RegSetValueExA(key.get(), "MaxSize", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&values.max_size), sizeof values.max_size);
    if (status == ERROR_SUCCESS)
        status = RegSetValueExA(key.get(), "Retention", 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&retention), sizeof retention);
    return static_cast<DWORD>(status);
}

std::string log_of_source(const std::string& computer, const std::string& source) {
    ntsys::RegKey root, logs;
    if (machine_root(computer, root) != ERROR_SUCCESS ||
        RegOpenKeyExA(root.get(), eventlog_key.c_str(), 0, KEY_READ, logs.put()) != ERROR_SUCCESS)
        return "Application";
    char name[256];
    for (DWORD index = 0;; ++index) {
        // The call replaces size with the length of the name, so it is set to the full buffer
        // again for each key.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(logs.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        ntsys::RegKey source_key;
        std::string path = std::string(name) + "\\" + source;
        // Opening the source's subkey is the test for it; the first log in enumeration order that
        // has it wins.
        if (RegOpenKeyExA(logs.get(), path.c_str(), 0, KEY_READ, source_key.put()) == ERROR_SUCCESS)
            return name;
    }
    return "Application";
}

} // namespace logbook
