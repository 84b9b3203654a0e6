/*
 * Turns a log record into the strings and icons that a window shows. LogNaming::texts builds the
 * column texts, with category and user looking names up once and keeping them in maps for as long
 * as the object lives. Descriptions are worked out anew at each call. The remaining functions keep
 * no state: type names and icons, date and time, and two dumps of raw data with sixteen bytes a
 * line.
 */
#include "entry_text.h"

#include "event_description.h"

#include <QApplication>
#include <QDateTime>
#include <QStyle>

namespace logbook {

namespace {

// Reads the bytes as UTF-8. The explicit length keeps text that follows a zero byte.
QString from_ansi(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Takes an unsigned char, so bytes from 0x80 up compare as large values and not as negative ones.
// Space counts as printable, 0x7f does not.
char printable(unsigned char byte) {
    return byte >= 0x20 && byte < 0x7f ? static_cast<char>(byte) : '.';
}

// Pads with zeros to the given width but never cuts: 10 with two digits is "0a", while an offset
// of 0x10000 with four digits takes five.
QString hex(unsigned value, int digits) {
    return QString("%1").arg(value, digits, 16, QChar('0'));
}

} // namespace

// Not const, because category and user add to their maps.
EntryTexts LogNaming::texts(const EventRecord& record) {
    const EVENTLOGRECORD& h = record.header;
    return {date_text(h.TimeGenerated), time_text(h.TimeGenerated), from_ansi(record.source),
            category(record),           QString::number(h.EventID), user(record),
            from_ansi(record.computer)};
}

QString LogNaming::category(const EventRecord& record) {
    WORD number = record.header.EventCategory;
    if (number == 0)
        return "None";
    // The source is part of the key because each source numbers its own categories.
    auto key = std::make_pair(record.source, number);
    auto found = m_categories.find(key);
    if (found != m_categories.end())
        return found->second;
    // Another computer's message files are its own: its daemon sends their texts.
    std::optional<std::string> text = event_text::category_text(m_log, record, m_far_log);
    // The fallback, such as "(7)", is stored as well, so a text that could not be had is not asked
    // for again through this object.
    QString shown = text ? from_ansi(*text) : QString("(%1)").arg(number);
    m_categories.emplace(key, shown);
    return shown;
}

QString LogNaming::user(const EventRecord& record) {
    // A negative result means the record has no user to name.
    long long uid = ntsys::eventlog::uid_of_sid(record.user_sid);
    if (uid < 0)
        return "N/A";
    auto found = m_users.find(uid);
    if (found != m_users.end())
        return found->second;
    // Asked of the log's own computer: this one's accounts say nothing of another's users. A user
    // it cannot name shows as the identifier.
    QString shown = QString("S-1-5-21-%1").arg(uid);
    char name[256], domain[256];
    // The sizes go in as the room in the buffers, and name_size comes back as the length of the
    // name.
    DWORD name_size = sizeof name, domain_size = sizeof domain;
    SID_NAME_USE use{};
    if (LookupAccountSidA(is_local() ? nullptr : m_computer.c_str(),
                          const_cast<char*>(record.user_sid.data()), name, &name_size, domain, &domain_size,
                          &use))
        shown = QString::fromUtf8(name, static_cast<qsizetype>(name_size));
    // Keeps a failed lookup's identifier too, so scrolling does not repeat a lookup for the same
    // user.
    m_users.emplace(uid, shown);
    return shown;
}

QString LogNaming::description(const EventRecord& record) {
    // The result carries text even when no message was formatted; the outcome tells the two cases
    // apart.
    event_text::Description described = event_text::describe(m_log, record, m_far_log);
    QString text = from_ansi(described.text);
    // With no message to put them into, the entry's strings are still all it says: show them.
    if (described.outcome != event_text::Description::Outcome::Formatted && !record.strings.empty()) {
        text += "\n\nThe entry's strings:";
        for (const std::string& string : record.strings)
            text += "\n" + from_ansi(string);
    }
    return text;
}

QString type_name(WORD type) {
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "Error";
    case EVENTLOG_WARNING_TYPE:
        return "Warning";
    case EVENTLOG_AUDIT_SUCCESS:
        return "Success Audit";
    case EVENTLOG_AUDIT_FAILURE:
        return "Failure Audit";
    // Takes in the information type, 0 and any value not listed above.
    default:
        return "Information";
    }
}

QIcon type_icon(WORD type) {
    // The icons come from the application's style, so a QApplication must exist.
    QStyle* style = QApplication::style();
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return style->standardIcon(QStyle::SP_MessageBoxCritical);
    case EVENTLOG_WARNING_TYPE:
        return style->standardIcon(QStyle::SP_MessageBoxWarning);
    case EVENTLOG_AUDIT_SUCCESS:
        return style->standardIcon(QStyle::SP_DialogApplyButton);
    case EVENTLOG_AUDIT_FAILURE:
        return style->standardIcon(QStyle::SP_DialogCancelButton);
    default:
        return style->standardIcon(QStyle::SP_MessageBoxInformation);
    }
}

// The unsigned seconds widen to Qt's 64-bit count, so times after January 2038 stay positive.
QString date_text(DWORD seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd");
}

QString time_text(DWORD seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("HH:mm:ss");
}

QString bytes_view(const std::string& data) {
    QString text;
    for (size_t at = 0; at < data.size(); at += 16) {
        QString bytes, chars;
        for (size_t i = at; i < at + 16; ++i) {
            if (i < data.size()) {
                auto byte = static_cast<unsigned char>(data[i]);
                bytes += hex(byte, 2) + " ";
                chars += printable(byte);
            } else {
                // Three blanks stand for two digits and a space, so the characters of a short last
                // line stay in their column. With 18 bytes, the second line has 14 such gaps.
                bytes += "   ";
            }
        }
        text += hex(static_cast<unsigned>(at), 4) + ": " + bytes + " " + chars + "\n";
    }
    return text;
}

QString words_view(const std::string& data) {
    QString text;
    for (size_t at = 0; at < data.size(); at += 16) {
        QString words, chars;
        for (size_t word = at; word < at + 16; word += 4) {
            // Nine blanks stand for eight digits and a space. No characters are added, as there
            // are no bytes here.
            if (word >= data.size()) {
                words += "         ";
                continue;
            }
            size_t length = std::min<size_t>(4, data.size() - word);
            unsigned value = 0;
            for (size_t i = 0; i < length; ++i) {
                auto byte = static_cast<unsigned char>(data[word + i]);
                // The first byte lands in the lowest bits: 01 02 03 04 shows as 04030201.
                value |= unsigned(byte) << (8 * i);
                chars += printable(byte);
            }
            // Two digits for each byte present, pushed right to the full width: a tail of 01 02
            // shows as 0201 after four blanks.
            words += hex(value, static_cast<int>(2 * length)).rightJustified(8, ' ') + " ";
        }
        text += hex(static_cast<unsigned>(at), 4) + ": " + words + " " + chars + "\n";
    }
    return text;
}

} // namespace logbook
