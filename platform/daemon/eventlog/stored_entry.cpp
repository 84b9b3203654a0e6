/*
 * Turns a stored entry into the bytes of an event log record, and packs its strings for storage.
 * One offset calculation serves both the size query and the layout, so a record can be measured
 * before it is built and the two agree. The layout starts from zeroed bytes and copies each part
 * to its offset; the zeros left between them are the terminators and padding.
 */
#include "daemon/eventlog/stored_entry.h"

#include <ntsys/eventlog.h>

#include <cstring>

namespace ntsys::daemon {

namespace {

// 61 becomes 64, and 64 stays.
constexpr DWORD align4(DWORD size) {
    return (size + 3) & ~DWORD(3);
}

// Offsets of the parts after the header, in the order they follow each other.
struct RecordOffsets {
    DWORD sid = 0;
    DWORD strings = 0;
    DWORD data = 0;
    DWORD length = 0;
};

// With a 56-byte header, source "app" and computer "pc", the names end at 63, so the SID goes to
// 64 and the strings to 80. One string "hi" puts the data at 83, unaligned; 5 data bytes end at
// 88, and the closing length makes 92.
RecordOffsets offsets_of(const StoredEntry& entry) {
    RecordOffsets offsets;
    DWORD names =
        static_cast<DWORD>(sizeof(EVENTLOGRECORD) + entry.source.size() + 1 + entry.computer.size() + 1);
    offsets.sid = align4(names);
    offsets.strings = offsets.sid + user_sid_size;
    offsets.data = offsets.strings;
    for (const auto& text : entry.strings)
        offsets.data += static_cast<DWORD>(text.size() + 1);
    offsets.length = align4(offsets.data + static_cast<DWORD>(entry.data.size())) + sizeof(DWORD);
    return offsets;
}

void put_dword(std::string& bytes, size_t at, DWORD value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

} // namespace

std::string user_sid(uid_t user) {
    const unsigned char head[8] = {1, 2, 0, 0, 0, 0, 0, 5}; // revision, sub-authority count, authority
    std::string sid(reinterpret_cast<const char*>(head), sizeof head);
    sid.resize(user_sid_size);
    // The two sub-authorities follow the 8-byte head and fill the SID's 16 bytes exactly.
    put_dword(sid, 8, 21);
    put_dword(sid, 12, static_cast<DWORD>(user));
    return sid;
}

DWORD record_size(const StoredEntry& entry) {
    return offsets_of(entry).length;
}

std::string lay_out_record(const StoredEntry& entry) {
    RecordOffsets offsets = offsets_of(entry);
    std::string bytes(offsets.length, '\0');
    EVENTLOGRECORD header{};
    header.Length = offsets.length;
    header.Reserved = NTSYS_EVENTLOG_SIGNATURE;
    header.RecordNumber = entry.record;
    header.TimeGenerated = entry.time_generated;
    header.TimeWritten = entry.time_written;
    header.EventID = entry.event_id;
    header.EventType = entry.type;
    header.NumStrings = static_cast<WORD>(entry.strings.size());
    header.EventCategory = entry.category;
    header.StringOffset = offsets.strings;
    header.UserSidLength = user_sid_size;
    header.UserSidOffset = offsets.sid;
    header.DataLength = static_cast<DWORD>(entry.data.size());
    header.DataOffset = offsets.data;
    std::memcpy(bytes.data(), &header, sizeof header);
    size_t at = sizeof header;
    for (const std::string* name : {&entry.source, &entry.computer}) {
        std::memcpy(bytes.data() + at, name->data(), name->size());
        at += name->size() + 1;
    }
    bytes.replace(offsets.sid, user_sid_size, user_sid(entry.user));
    at = offsets.strings;
    for (const auto& text : entry.strings) {
        std::memcpy(bytes.data() + at, text.data(), text.size());
        at += text.size() + 1;
    }
    std::memcpy(bytes.data() + offsets.data, entry.data.data(), entry.data.size());
    // The repeated length lets a reader step back from the end of a record to its start.
    put_dword(bytes, offsets.length - sizeof(DWORD), offsets.length);
    return bytes;
}

// A zero after each string, not between them, keeps an empty list (no bytes) apart from one empty
// string (one zero byte).
std::string join_strings(const std::vector<std::string>& strings) {
    std::string joined;
    for (const auto& text : strings) {
        joined += text;
        joined += '\0';
    }
    return joined;
}

std::vector<std::string> split_strings(const std::string& joined) {
    std::vector<std::string> strings;
    size_t start = 0;
    while (start < joined.size()) {
        size_t end = joined.find('\0', start);
        // A last string without its zero still counts and runs to the end.
        if (end == std::string::npos)
            end = joined.size();
        strings.push_back(joined.substr(start, end - start));
        start = end + 1;
    }
    return strings;
}

} // namespace ntsys::daemon
