/*
 * Turns an event record and its description into text, either for a person or as JSON, and leaves
 * the printing to the caller. The forms for people pass free text through visible(), after
 * flattening it to one line for lists or with its line breaks kept and indented for the full view.
 * The JSON form hands the same values over as they are, with times as plain numbers. No state is
 * kept between calls.
 */
#include "entry_output.h"

#include "common/hex.h"
#include "common/visible_text.h"
#include "entry_filter.h"

#include "json/json_line.h"

#include <pwd.h>

namespace eventvwr {

namespace {

using tools::LineBreaks;
using tools::visible;

// A negative uid means the SID maps to no user here; an empty SID then reads as N/A, so that it
// can be told from one that is present but not understood.
std::string user_text(const EventRecord& record) {
    long long uid = ntsys::eventlog::uid_of_sid(record.user_sid);
    if (uid < 0)
        return record.user_sid.empty() ? "N/A" : "(unknown SID)";
    std::string text = "S-1-5-21-" + std::to_string(uid);
    // A uid without an account still prints, as the SID text alone: 1000 gives "S-1-5-21-1000",
    // followed by the name in brackets when one is found. getpwuid's result is shared storage, so
    // the name is copied at once.
    if (passwd* user = ::getpwuid(static_cast<uid_t>(uid)))
        text += " (" + visible(user->pw_name) + ")";
    return text;
}

// The text on one line: line breaks become blanks, other controls are escaped.
std::string one_line(const std::string& text) {
    std::string line;
    for (size_t at = 0; at < text.size(); ++at) {
        // Steps over the CR so that the pair gives one blank, not two. "a\r\nb\n" becomes "a b "
        // here and "a b" once the trailing blanks are dropped.
        if (text.compare(at, 2, "\r\n") == 0)
            ++at;
        line += text[at] == '\n' || text[at] == '\r' ? ' ' : text[at];
    }
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    // Escaping comes last, because visible() would otherwise turn the line breaks into escapes
    // before they could become blanks.
    return visible(line);
}

// A multi-line text with its lines ended by LF alone; later lines line up under the first.
std::string indented(std::string text, size_t indent) {
    // Trailing line ends go first, or the text would finish with an empty line holding only the
    // indent.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string out;
    for (char c : visible(text, LineBreaks::Kept)) {
        out += c;
        if (c == '\n')
            out.append(indent, ' ');
    }
    return out;
}

// These words are the description_source values in the JSON output, so changing one changes what
// its readers see. The switch has no default, which lets a compiler warn when an outcome is added
// without a name.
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
                       type_name(h.EventType) + "  " + visible(record.source) + "  " +
                       std::to_string(h.EventID) + "  " + one_line(description.text);
    // Without a formatted text, the strings are what the entry says.
    if (description.outcome != Description::Outcome::Formatted && !record.strings.empty()) {
        // Each string gets its own brackets so that its limits stay visible: "a b" and "c" give "
        // Strings: [a b] [c]".
        line += " Strings:";
        for (const auto& text : record.strings)
            line += " [" + one_line(text) + "]";
    }
    return line;
}

// Each label is padded to 13 columns, the width of "Description: ", and the indent of 13 passed
// for the description matches it. A change to the label width has to change both.
std::string full_text(const std::string& log, const EventRecord& record, const Description& description) {
    const EVENTLOGRECORD& h = record.header;
    std::string text = "Record:      " + std::to_string(h.RecordNumber) + "\n";
    text += "Log:         " + visible(log) + "\n";
    text += "Source:      " + visible(record.source) + "\n";
    text += "Type:        " + type_name(h.EventType) + " (" + std::to_string(h.EventType) + ")\n";
    text += "Event ID:    " + std::to_string(h.EventID) + " (0x" + tools::hex_number(h.EventID, 8) + ")\n";
    text += "Category:    " + std::to_string(h.EventCategory) + "\n";
    text += "Generated:   " + format_time(h.TimeGenerated) + "\n";
    text += "Written:     " + format_time(h.TimeWritten) + "\n";
    text += "Computer:    " + visible(record.computer) + "\n";
    text += "User:        " + user_text(record) + "\n";
    text += "Description: " + indented(description.text, 13) + "\n";
    text += "Strings:     " + std::to_string(record.strings.size()) + "\n";
    // Numbered from 1, as the inserts %1, %2 in message texts are. The indent of 6 is the width of
    // "  %1: ".
    for (size_t i = 0; i < record.strings.size(); ++i)
        text += "  %" + std::to_string(i + 1) + ": " + indented(record.strings[i], 6) + "\n";
    text += "Data:        " + std::to_string(record.data.size()) + " bytes\n";
    // With no data the dump is empty, and the text ends after the "0 bytes" line.
    return text + hex_dump(record.data);
}

// Text values skip visible(), so a program reading the JSON gets the characters of the record and
// not their \xHH forms.
std::string json_line(const std::string& log, const EventRecord& record, const Description& description) {
    const EVENTLOGRECORD& h = record.header;
    ntsys::json::Object line;
    line["record"] = h.RecordNumber;
    line["log"] = log;
    line["source"] = record.source;
    line["type"] = h.EventType;
    line["type_name"] = type_name(h.EventType);
    line["event_id"] = h.EventID;
    line["category"] = h.EventCategory;
    line["time_generated"] = h.TimeGenerated;
    line["time_written"] = h.TimeWritten;
    line["computer"] = record.computer;
    // Negative when the SID gives no uid, so readers have to test the sign before using it.
    line["uid"] = ntsys::eventlog::uid_of_sid(record.user_sid);
    line["description"] = description.text;
    line["description_source"] = outcome_name(description.outcome);
    line["strings"] = record.strings;
    line["data_hex"] = tools::hex_bytes(record.data);
    return ntsys::json::line(line);
}

std::string hex_dump(const std::string& data) {
    std::string text;
    // Each round makes one row. 18 bytes give two rows, at offsets 0 and 16, the second with 2
    // bytes and 14 blank places.
    for (size_t at = 0; at < data.size(); at += 16) {
        std::string bytes, printable;
        for (size_t i = at; i < at + 16; ++i) {
            if (i < data.size()) {
                auto byte = static_cast<unsigned char>(data[i]);
                bytes += tools::hex_bytes(data.substr(i, 1)) + " ";
                // Only 0x20 to 0x7e print as themselves; a dot stands for any other byte, so
                // controls in the data do not reach the terminal.
                printable += byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
            } else {
                // Three blanks take the place of two digits and a space, which keeps the printable
                // column of a short last row in line.
                bytes += "   ";
            }
        }
        text += "  " + tools::hex_number(at, 4) + ": " + bytes + " " + printable + "\n";
    }
    return text;
}

} // namespace eventvwr
