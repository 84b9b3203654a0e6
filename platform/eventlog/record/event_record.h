// Reading the records that ReadEventLogA lays out, for the tools and tests built on the API.
#pragma once

#include <ntsys/eventlog.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ntsys::eventlog {

// One record's fields, copied out of the buffer.
struct EventRecord {
    EVENTLOGRECORD header{};
    std::string source;
    std::string computer;
    std::string user_sid;
    std::vector<std::string> strings;
    std::string data;
};

// The user id in a SID of the form S-1-5-21-uid, or -1 for any other.
inline long long uid_of_sid(const std::string& sid) {
    if (sid.size() != 16 || sid[0] != 1 || sid[1] != 2 || sid[7] != 5)
        return -1;
    DWORD sub[2];
    std::memcpy(sub, sid.data() + 8, sizeof sub);
    return sub[0] == 21 ? static_cast<long long>(sub[1]) : -1;
}

// Splits a buffer of records; stops at the first one whose length or offsets do not fit.
inline std::vector<EventRecord> parse_records(const void* buffer, DWORD size) {
    std::vector<EventRecord> records;
    const char* bytes = static_cast<const char*>(buffer);
    DWORD at = 0;
    while (size - at >= sizeof(EVENTLOGRECORD)) {
        EventRecord record;
        std::memcpy(&record.header, bytes + at, sizeof record.header);
        const EVENTLOGRECORD& h = record.header;
        // Sums in 64 bits: offsets and lengths near 2^32 must not wrap into the record.
        if (h.Length < sizeof h || h.Length > size - at || h.StringOffset > h.Length ||
            std::uint64_t(h.UserSidOffset) + h.UserSidLength > h.Length ||
            std::uint64_t(h.DataOffset) + h.DataLength > h.Length)
            break;
        const char* base = bytes + at;
        record.source = std::string(base + sizeof h, strnlen(base + sizeof h, h.Length - sizeof h));
        DWORD computer_at = static_cast<DWORD>(sizeof h + record.source.size() + 1);
        if (computer_at < h.Length)
            record.computer =
                std::string(base + computer_at, strnlen(base + computer_at, h.Length - computer_at));
        record.user_sid.assign(base + h.UserSidOffset, h.UserSidLength);
        DWORD text_at = h.StringOffset;
        for (WORD i = 0; i < h.NumStrings && text_at < h.Length; ++i) {
            size_t length = strnlen(base + text_at, h.Length - text_at);
            record.strings.emplace_back(base + text_at, length);
            text_at += static_cast<DWORD>(length + 1);
        }
        record.data.assign(base + h.DataOffset, h.DataLength);
        records.push_back(std::move(record));
        at += h.Length;
    }
    return records;
}

} // namespace ntsys::eventlog
