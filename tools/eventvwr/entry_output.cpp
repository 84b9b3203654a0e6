#include "entry_output.h"

#include "entry_filter.h"

#include <pwd.h>

#include <cstdio>

namespace eventvwr {

namespace {

std::string hex(DWORD value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*X", digits, value);
    return text;
}

std::string hex_bytes(const std::string& data) {
    std::string text;
    for (unsigned char byte : data)
        text += hex(byte, 2);
    return text;
}

std::string user_text(const EventRecord& record) {
    long long uid = ntsys::eventlog::uid_of_sid(record.user_sid);
    if (uid < 0)
        return record.user_sid.empty() ? "N/A" : "(unknown SID)";
    std::string text = "S-1-5-21-" + std::to_string(uid);
    if (passwd* user = ::getpwuid(static_cast<uid_t>(uid)))
        text += " (" + std::string(user->pw_name) + ")";
    return text;
}

// The description on one line: line breaks become blanks.
std::string one_line(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r')
            continue;
        line += c == '\n' ? ' ' : c;
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

// Later lines of a multi-line text line up under the first.
std::string indented(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\r')
            continue;
        out += c;
        if (c == '\n')
            out += "      ";
    }
    return out;
}

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            out += "\\u00" + hex(c, 2);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

const char* outcome_name(Description::Outcome outcome) {
    switch (outcome) {
    case Description::Outcome::Formatted:
        return "formatted";
    case Description::Outcome::NotRegistered:
        return "no message file registered";
    case Description::Outcome::FileNotFound:
        return "message file not found";
    case Description::Outcome::MessageNotFound:
        return "message not in the file";
    }
    return "";
}

} // namespace

std::string summary_line(const EventRecord& record, const Description& description) {
    const EVENTLOGRECORD& h = record.header;
    std::string line = std::to_string(h.RecordNumber) + "  " + format_time(h.TimeWritten) + "  " +
                       type_name(h.EventType) + "  " + record.source + "  " + std::to_string(h.EventID) +
                       "  " + one_line(description.text);
    // Without a formatted text, the strings are what the entry says.
    if (description.outcome != Description::Outcome::Formatted && !record.strings.empty()) {
        line += " Strings:";
        for (const auto& text : record.strings)
            line += " [" + one_line(text) + "]";
    }
    return line;
}

std::string full_text(const std::string& log, const EventRecord& record, const Description& description) {
    const EVENTLOGRECORD& h = record.header;
    std::string text = "Record:      " + std::to_string(h.RecordNumber) + "\n";
    text += "Log:         " + log + "\n";
    text += "Source:      " + record.source + "\n";
    text += "Type:        " + type_name(h.EventType) + " (" + std::to_string(h.EventType) + ")\n";
    text += "Event ID:    " + std::to_string(h.EventID) + " (0x" + hex(h.EventID, 8) + ")\n";
    text += "Category:    " + std::to_string(h.EventCategory) + "\n";
    text += "Generated:   " + format_time(h.TimeGenerated) + "\n";
    text += "Written:     " + format_time(h.TimeWritten) + "\n";
    text += "Computer:    " + record.computer + "\n";
    text += "User:        " + user_text(record) + "\n";
    text += "Description: " + description.text + "\n";
    text += "Strings:     " + std::to_string(record.strings.size()) + "\n";
    for (size_t i = 0; i < record.strings.size(); ++i)
        text += "  %" + std::to_string(i + 1) + ": " + indented(record.strings[i]) + "\n";
    text += "Data:        " + std::to_string(record.data.size()) + " bytes\n";
    return text + hex_dump(record.data);
}

std::string json_line(const std::string& log, const EventRecord& record, const Description& description) {
    const EVENTLOGRECORD& h = record.header;
    std::string strings;
    for (const auto& text : record.strings)
        strings.append(strings.empty() ? "" : ",").append(json_string(text));
    long long uid = ntsys::eventlog::uid_of_sid(record.user_sid);
    return "{\"record\":" + std::to_string(h.RecordNumber) + ",\"log\":" + json_string(log) +
           ",\"source\":" + json_string(record.source) + ",\"type\":" + std::to_string(h.EventType) +
           ",\"type_name\":" + json_string(type_name(h.EventType)) +
           ",\"event_id\":" + std::to_string(h.EventID) + ",\"category\":" + std::to_string(h.EventCategory) +
           ",\"time_generated\":" + std::to_string(h.TimeGenerated) +
           ",\"time_written\":" + std::to_string(h.TimeWritten) +
           ",\"computer\":" + json_string(record.computer) + ",\"uid\":" + std::to_string(uid) +
           ",\"description\":" + json_string(description.text) +
           ",\"description_source\":" + json_string(outcome_name(description.outcome)) + ",\"strings\":[" +
           strings + "],\"data_hex\":" + json_string(hex_bytes(record.data)) + "}";
}

std::string hex_dump(const std::string& data) {
    std::string text;
    for (size_t at = 0; at < data.size(); at += 16) {
        std::string bytes, printable;
        for (size_t i = at; i < at + 16; ++i) {
            if (i < data.size()) {
                auto byte = static_cast<unsigned char>(data[i]);
                bytes += hex(byte, 2) + " ";
                printable += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            } else {
                bytes += "   ";
            }
        }
        text += "  " + hex(static_cast<DWORD>(at), 4) + ": " + bytes + " " + printable + "\n";
    }
    return text;
}

} // namespace eventvwr
