// Small helpers the event log tests share: writing one entry and reading a whole log.
#pragma once

#include "eventlog/record/event_record.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <string>
#include <vector>

namespace eventlog_test {

struct Entry {
    WORD type = EVENTLOG_INFORMATION_TYPE;
    WORD category = 0;
    DWORD id = 0;
    std::vector<std::string> strings;
    std::string data;
};

// Writes one entry as the source; returns the last error, 0 on success.
inline DWORD report(const char* source, const Entry& entry) {
    HANDLE handle = RegisterEventSourceA(nullptr, source);
    if (!handle)
        return GetLastError();
    std::vector<LPCSTR> strings;
    for (const auto& text : entry.strings)
        strings.push_back(text.c_str());
    BOOL ok = ReportEventA(handle, entry.type, entry.category, entry.id, nullptr,
                           static_cast<WORD>(strings.size()), static_cast<DWORD>(entry.data.size()),
                           strings.data(), const_cast<char*>(entry.data.data()));
    DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    DeregisterEventSource(handle);
    return error;
}

// Reads the log in one direction with a roomy buffer until ERROR_HANDLE_EOF. *error gets the
// code that ended the reading.
inline std::vector<ntsys::eventlog::EventRecord> read_all(HANDLE log, DWORD direction,
                                                          DWORD* error = nullptr) {
    std::vector<ntsys::eventlog::EventRecord> records;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        DWORD read = 0, needed = 0;
        if (!ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | direction, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            if (error)
                *error = GetLastError();
            return records;
        }
        for (auto& record : ntsys::eventlog::parse_records(buffer.data(), read))
            records.push_back(std::move(record));
    }
}

inline std::vector<ntsys::eventlog::EventRecord> read_log(const char* name, DWORD direction) {
    HANDLE log = OpenEventLogA(nullptr, name);
    if (!log)
        return {};
    auto records = read_all(log, direction);
    CloseEventLog(log);
    return records;
}

constexpr const char* eventlog_key = "System\\CurrentControlSet\\Services\\EventLog";

// Creates HKLM\<path> and sets one value in it; returns the registry's code.
inline LSTATUS set_machine_value(const std::string& path, const char* name, DWORD type, const void* bytes,
                                 DWORD size) {
    HKEY key = nullptr;
    LSTATUS status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                     &key, nullptr);
    if (status != ERROR_SUCCESS)
        return status;
    status = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(bytes), size);
    RegCloseKey(key);
    return status;
}

inline LSTATUS set_machine_dword(const std::string& path, const char* name, DWORD value) {
    return set_machine_value(path, name, REG_DWORD, &value, sizeof value);
}

inline LSTATUS set_machine_string(const std::string& path, const char* name, const std::string& text,
                                  DWORD type = REG_SZ) {
    return set_machine_value(path, name, type, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

} // namespace eventlog_test
