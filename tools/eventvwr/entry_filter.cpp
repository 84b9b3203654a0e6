/*
 * Decides whether a record passes the user's conditions, and converts types, numbers and times
 * between text and the values in a record header. One name table serves both parse_type() and
 * type_name(), so names read and names printed stay in step. Parsers return nothing for text they
 * cannot take whole, leaving the caller to report it.
 */
#include "entry_filter.h"

#include <ntsys/eventlog.h>

#include <strings.h>

#include <cstdlib>
#include <ctime>

namespace eventvwr {

namespace {

struct TypeName {
    WORD type;
    const char* name;
};
constexpr TypeName type_names[] = {
    {EVENTLOG_ERROR_TYPE, "error"},
    {EVENTLOG_WARNING_TYPE, "warning"},
    {EVENTLOG_INFORMATION_TYPE, "information"},
    {EVENTLOG_AUDIT_SUCCESS, "audit-success"},
    {EVENTLOG_AUDIT_FAILURE, "audit-failure"},
    {EVENTLOG_SUCCESS, "success"},
};

} // namespace

// Conditions that are not set let every record pass, and the set ones must all hold. Type and id
// are tested for presence, not for zero, because EVENTLOG_SUCCESS is 0 and can be asked for.
bool EntryFilter::accepts(const ntsys::eventlog::EventRecord& record) const {
    const EVENTLOGRECORD& header = record.header;
    if (!source.empty() && ::strcasecmp(source.c_str(), record.source.c_str()) != 0)
        return false;
    if (type && header.EventType != *type)
        return false;
    if (event_id && header.EventID != *event_id)
        return false;
    if (since && header.TimeWritten < *since)
        return false;
    return !until || header.TimeWritten <= *until;
}

std::optional<DWORD> parse_number(const std::string& text) {
    // strtoull() accepts a minus sign and wraps the value round, so a leading one is refused
    // first.
    if (text.empty() || text[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    // strtoull() reports overflow through errno but does not clear it on success, so an old error
    // must be removed here.
    errno = 0;
    unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

std::optional<WORD> parse_type(const std::string& text) {
    for (const auto& entry : type_names) {
        if (::strcasecmp(entry.name, text.c_str()) == 0)
            return entry.type;
    }
    auto number = parse_number(text);
    // A larger number would be cut to 16 bits: 65537 would become type 1.
    if (!number || *number > 0xFFFF)
        return std::nullopt;
    return static_cast<WORD>(*number);
}

// Capitalises the table's name, so "error" gives "Error"; a type outside the table, such as 3,
// gives "Type 3".
std::string type_name(WORD type) {
    for (const auto& entry : type_names) {
        if (entry.type == type) {
            std::string name = entry.name;
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
            return name;
        }
    }
    return "Type " + std::to_string(type);
}

std::optional<DWORD> parse_time(const std::string& text) {
    if (!text.empty() && text[0] == '@')
        return parse_number(text.substr(1));
    // A format counts only if it uses up the whole text, so "2024-05-01 10:30" fails the formats
    // with seconds and matches the third. A bare date means midnight at the start of that day.
    for (const char* format :
         {"%Y-%m-%d %H:%M:%S", "%Y-%m-%dT%H:%M:%S", "%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d"}) {
        std::tm parts{};
        const char* end = ::strptime(text.c_str(), format, &parts);
        if (!end || *end != '\0')
            continue;
        std::tm written = parts;
        // Lets mktime() work out whether summer time applies on that date.
        parts.tm_isdst = -1;
        std::time_t seconds = std::mktime(&parts);
        // mktime moves a day that the month lacks (February 30th) into the next month; such a date,
        // or a time that the clock skips, is not one the user can have meant.
        if (parts.tm_year != written.tm_year || parts.tm_mon != written.tm_mon ||
            parts.tm_mday != written.tm_mday || parts.tm_hour != written.tm_hour ||
            parts.tm_min != written.tm_min)
            return std::nullopt;
        if (seconds >= 0 && seconds <= 0xFFFFFFFFll)
            return static_cast<DWORD>(seconds);
    }
    return std::nullopt;
}

std::string format_time(DWORD seconds) {
    std::time_t time = seconds;
    std::tm parts{};
    ::localtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

} // namespace eventvwr
