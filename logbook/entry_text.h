// The texts the window shows for an entry: its list columns, its type's name and icon, its user,
// and its raw data as bytes and as words. Categories and descriptions come from the source's
// message files through the suite's one implementation (event_description).
#pragma once

#include "eventlog/record/event_record.h"

#include <ntsys/types.h>

#include <QIcon>
#include <QString>

#include <map>
#include <string>
#include <utility>

namespace logbook {

using ntsys::eventlog::EventRecord;

struct EntryTexts {
    QString date, time, source, category, event, user, computer;
};

// Names what an entry refers to, as the log's own computer knows it, and keeps the names it made.
class LogNaming {
  public:
    LogNaming() = default;
    // The computer as the API takes it ("" for this one, else "\\NAME") and the log's name there.
    // For another computer, an open handle of the log there, whose daemon sends the message texts.
    LogNaming(std::string computer, std::string log, HANDLE far_log)
        : m_computer(std::move(computer)), m_log(std::move(log)),
          m_far_log(m_computer.empty() ? nullptr : far_log) {}

    const std::string& computer() const { return m_computer; }
    const std::string& log() const { return m_log; }
    bool is_local() const { return m_computer.empty(); }

    EntryTexts texts(const EventRecord& record);
    // The category's text, "None" for 0, else the number in parentheses.
    QString category(const EventRecord& record);
    // The account name of the entry's user on the log's computer; "N/A" without one.
    QString user(const EventRecord& record);
    // The description through the source's message files, or the text saying why there is none.
    QString description(const EventRecord& record);

  private:
    std::string m_computer;                                       // "" or "\\NAME".
    std::string m_log;                                            // The log's name.
    HANDLE m_far_log = nullptr;                                   // Another computer's log, while shown.
    std::map<std::pair<std::string, WORD>, QString> m_categories; // By source and number.
    std::map<long long, QString> m_users;                         // By user id.
};

// "Information", "Warning", "Error", "Success Audit", "Failure Audit"; type 0 is information.
QString type_name(WORD type);
QIcon type_icon(WORD type);
// The local date ("2027-01-03") and time ("05:12:33") of seconds since 1970.
QString date_text(DWORD seconds);
QString time_text(DWORD seconds);

// Sixteen bytes a line: offset, hex bytes, printable characters (others as ".").
QString bytes_view(const std::string& data);
// Four little-endian words a line: offset, hex words, and the printable characters; a tail of
// fewer than four bytes shows as a short word.
QString words_view(const std::string& data);

} // namespace logbook
