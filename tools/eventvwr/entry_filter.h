// Which entries the viewer shows: by source, type, event id and time range.
#pragma once

#include "eventlog/record/event_record.h"

#include <ntsys/types.h>

#include <optional>
#include <string>

namespace eventvwr {

struct EntryFilter {
    std::string source;       // Empty for any; otherwise compared without case.
    std::optional<WORD> type; // EVENTLOG_ERROR_TYPE, ...
    std::optional<DWORD> event_id;
    std::optional<DWORD> since; // Seconds since 1970, inclusive, on the written time.
    std::optional<DWORD> until; // Seconds since 1970, inclusive.

    bool accepts(const ntsys::eventlog::EventRecord& record) const;
};

// "error", "warning", "information", "audit-success", "audit-failure", "success", or a number.
std::optional<WORD> parse_type(const std::string& text);
std::string type_name(WORD type);
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" (or with a "T") in local time, or "@SECONDS" since 1970.
std::optional<DWORD> parse_time(const std::string& text);
std::string format_time(DWORD seconds);
// A decimal or 0x-hexadecimal number that fits 32 bits.
std::optional<DWORD> parse_number(const std::string& text);

} // namespace eventvwr
