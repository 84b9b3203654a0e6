// An entry as the log keeps it, and its bytes in the layout that ReadEventLogA hands out.
#pragma once

#include <ntsys/types.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace ntsys::daemon {

struct StoredEntry {
    std::string log;          // The log's name as the daemon knows it.
    DWORD record = 0;         // Record number within the log, from 1.
    DWORD time_generated = 0; // Seconds since 1970, as the writer made it.
    DWORD time_written = 0;   // Seconds since 1970, when the daemon took it.
    DWORD event_id = 0;
    WORD type = 0;
    WORD category = 0;
    std::vector<std::string> strings; // Insertion strings, UTF-8, without zeros.
    std::string data;                 // Raw data bytes.
    std::string source;               // The event source.
    std::string computer;             // The computer that wrote it.
    uid_t user = 0;                   // The writer's user id.
};

// Bytes of the record in EVENTLOGRECORD layout: the header, source and computer names, the user's
// SID, the strings, the raw data, padding and the length once more.
std::string lay_out_record(const StoredEntry& entry);
// The size lay_out_record() gives, without building it.
DWORD record_size(const StoredEntry& entry);

// The user id as a SID: revision 1, authority 5, sub-authorities 21 and the uid.
std::string user_sid(uid_t user);
constexpr DWORD user_sid_size = 16;

// Insertion strings as the store keeps them: each followed by a zero byte.
std::string join_strings(const std::vector<std::string>& strings);
std::vector<std::string> split_strings(const std::string& joined);

} // namespace ntsys::daemon
