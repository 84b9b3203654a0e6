/*
 * Copies the log's packed, variable-length records into entries that own their text, so they
 * outlive the read buffer. Reading goes on until a call fails without asking for a larger buffer,
 * and gives what was collected so far; the search by text filters that full list.
 */
#include "testing/event_entries.h"

#include <ntsys/eventlog.h>

#include <cstring>

namespace {

EventEntry parse_record(const BYTE* bytes) {
    const auto* record = reinterpret_cast<const EVENTLOGRECORD*>(bytes);
    EventEntry entry;
    entry.record_number = record->RecordNumber;
    entry.event_id = record->EventID;
    entry.event_type = record->EventType;
    entry.category = record->EventCategory;
    entry.source = reinterpret_cast<const char*>(bytes + sizeof(EVENTLOGRECORD));
    const char* text = reinterpret_cast<const char*>(bytes + record->StringOffset);
    // The strings lie end to end, each with its zero: for "ab" then "c", the pointer moves on by
    // 3.
    for (WORD i = 0; i < record->NumStrings; i++) {
        entry.strings.emplace_back(text);
        text += std::strlen(text) + 1;
    }
    // Copied by length, since the data may hold zero bytes.
    entry.data.assign(reinterpret_cast<const char*>(bytes + record->DataOffset), record->DataLength);
    return entry;
}

} // namespace

std::vector<EventEntry> read_event_log(const char* log) {
    std::vector<EventEntry> entries;
    HANDLE handle = OpenEventLogA(nullptr, log);
    if (!handle)
        return entries;
    std::vector<BYTE> buffer(1 << 16);
    DWORD read = 0;
    DWORD needed = 0;
    for (;;) {
        if (!ReadEventLogA(handle, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                           static_cast<DWORD>(buffer.size()), &read, &needed)) {
            // After the resize needed equals the buffer's size, so failing again with the same
            // value ends the loop.
            if (needed > buffer.size()) {
                buffer.resize(needed);
                continue;
            }
            break;
        }
        for (DWORD offset = 0; offset < read;) {
            entries.push_back(parse_record(buffer.data() + offset));
            // Records of 120 and 200 bytes start at 0 and 120, and the loop ends at 320.
            offset += reinterpret_cast<const EVENTLOGRECORD*>(buffer.data() + offset)->Length;
        }
    }
    CloseEventLog(handle);
    return entries;
}

std::vector<EventEntry> kestrel_entries(const std::string& text) {
    std::vector<EventEntry> found;
    for (EventEntry& entry : read_event_log()) {
        // The emptiness test has to come before strings[0] is read.
        if (entry.source == "Pendulum2" && !entry.strings.empty() &&
            entry.strings[0].find(text) != std::string::npos)
            found.push_back(std::move(entry));
    }
    return found;
}

std::string kestrel_report(const std::string& source, const std::string& procedure, long number,
                           const std::string& description) {
    return "Source: " + source + "." + procedure + "\r\nError Number: " + std::to_string(number) +
           "\r\nError Description: " + description;
}
