/*
 * Serves a table view with log entries, turning rows into record numbers and record numbers into
 * cached records and texts. While the log's numbers run without gaps and no filter is set, a row
 * is plain arithmetic on m_counts; otherwise it is looked up in m_filtered_rows, which
 * fetch_filtered extends page by page. Painting goes from data through record_at to the cache, and
 * on a miss read_page asks the reader for a page. show must come before reshow, since both need a
 * reader. follow compares fresh counts with m_counts, then removes rows before it adds any.
 */
#include "entry_model.h"

#include <algorithm>

namespace logbook {

namespace {

// Rows read at once: a screenful and more, so that scrolling line by line reads seldom.
constexpr size_t page_rows = 100;
// Records kept at hand; past it the cache starts again, so memory stays flat at any log size.
constexpr size_t cache_limit = 4096;

} // namespace

EntryModel::EntryModel(QObject* parent) : QAbstractTableModel(parent) {}

EntryModel::~EntryModel() = default;

DWORD EntryModel::show(std::unique_ptr<LogReader> reader, const LogNaming& naming, const EntryFilter& filter,
                       Order order) {
    m_reader = std::move(reader);
    m_naming = naming;
    return reshow(filter, order);
}

// The reader is used unchecked, so show must have run, with no clear since. Everything keyed by
// record number is dropped, because the same number can mean another entry once show has changed
// the reader.
DWORD EntryModel::reshow(const EntryFilter& filter, Order order) {
    beginResetModel();
    m_records_read = 0;
    m_filter = filter;
    m_order = order;
    m_counts = {};
    m_filtered_rows.clear();
    m_cache.clear();
    m_texts.clear();
    m_more = false;
    m_error = m_reader->set_filter(filter);
    // Each step runs only if the one before it succeeded, but the reset is ended either way, so
    // the views are never left in the middle of one.
    if (m_error == ERROR_SUCCESS)
        m_error = m_reader->counts(m_counts);
    if (m_error == ERROR_SUCCESS && listed() && m_counts.count > 0) {
        m_more = true;
        // fetch_filtered starts at m_next_from and compares with m_counts to find the end, so both
        // must be set before the first page is fetched here.
        m_next_from = forwards() ? m_counts.oldest : m_counts.newest();
        m_filtered_rows = fetch_filtered();
    }
    endResetModel();
    return m_error;
}

// Filter, order and naming stay as they were. Without a reader rowCount gives 0 and follow returns
// an empty result.
void EntryModel::clear() {
    beginResetModel();
    m_reader.reset();
    m_counts = {};
    m_filtered_rows.clear();
    m_cache.clear();
    m_texts.clear();
    m_more = false;
    endResetModel();
}

int EntryModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !m_reader)
        return 0;
    return listed() ? static_cast<int>(m_filtered_rows.size()) : static_cast<int>(m_counts.count);
}

int EntryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// Returns 0 for a row out of range, which record_at takes as no record. With records 51 to 150 and
// no list, row 2 is record 148 newest first and 53 oldest first.
DWORD EntryModel::record_number(int row) const {
    if (row < 0 || row >= rowCount())
        return 0;
    if (listed())
        return m_filtered_rows[static_cast<size_t>(row)];
    return forwards() ? m_counts.oldest + static_cast<DWORD>(row)
                      : m_counts.newest() - static_cast<DWORD>(row);
}

// The inverse of record_number: with records 51 to 150, record 148 is row 2 newest first and row
// 97 oldest first.
int EntryModel::row_of(DWORD record) const {
    if (!listed()) {
        if (m_counts.count == 0 || record < m_counts.oldest || record > m_counts.newest())
            return -1;
        return static_cast<int>(forwards() ? record - m_counts.oldest : m_counts.newest() - record);
    }
    // The binary search relies on the list being sorted, ascending for oldest first and descending
    // for newest first. Whatever adds rows must keep that order.
    auto found = forwards() ? std::lower_bound(m_filtered_rows.begin(), m_filtered_rows.end(), record)
                            : std::lower_bound(m_filtered_rows.begin(), m_filtered_rows.end(), record,
                                               std::greater<DWORD>());
    return found != m_filtered_rows.end() && *found == record
               ? static_cast<int>(found - m_filtered_rows.begin())
               : -1;
}

// Moves the records out of the vector, so callers must take what they need from it first. Pointers
// from record_at do not survive a call that empties the cache.
void EntryModel::keep(std::vector<EventRecord>& records) {
    m_records_read += records.size();
    // With 4000 records held, a page of 100 would make 4100, so the cache is emptied and then
    // holds just that page. The texts go with it, or they would grow without limit.
    if (m_cache.size() + records.size() > cache_limit) {
        m_cache.clear();
        m_texts.clear();
    }
    for (auto& record : records) {
        DWORD number = record.header.RecordNumber;
        m_cache.insert_or_assign(number, std::move(record));
    }
}

// Reads on in the direction of the list, so a miss on one row also brings in the rows below it.
bool EntryModel::read_page(DWORD from) {
    std::vector<EventRecord> records;
    m_error = m_reader->page(from, forwards(), page_rows, records);
    if (m_error != ERROR_SUCCESS)
        return false;
    keep(records);
    return true;
}

const EventRecord* EntryModel::record_at(int row) {
    DWORD number = record_number(row);
    if (number == 0)
        return nullptr;
    auto found = m_cache.find(number);
    if (found == m_cache.end()) {
        if (!read_page(number))
            return nullptr;
        // A page can arrive without error and still lack the record asked for, hence the second
        // lookup and the null below.
        found = m_cache.find(number);
    }
    return found == m_cache.end() ? nullptr : &found->second;
}

// A miss here reads from the reader while the view waits. Other roles are turned away first, so
// that they cause no read.
QVariant EntryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() ||
        (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::ToolTipRole))
        return {};
    // Reading what is shown is the model's job, however Qt asks for it.
    auto* self = const_cast<EntryModel*>(this);
    const EventRecord* record = self->record_at(index.row());
    if (!record)
        return role == Qt::DisplayRole && index.column() == Date ? QVariant("(cannot be read)") : QVariant();
    if (role == Qt::DecorationRole)
        return index.column() == Date ? QVariant(type_icon(record->header.EventType)) : QVariant();
    if (role == Qt::ToolTipRole)
        return index.column() == Date ? QVariant(type_name(record->header.EventType)) : QVariant();
    DWORD number = record->header.RecordNumber;
    auto texts = m_texts.find(number);
    // Texts are made on first display and kept by record number, so repainting a row does not
    // format it or look up its names again.
    if (texts == m_texts.end())
        texts = m_texts.emplace(number, self->m_naming.texts(*record)).first;
    const EntryTexts& t = texts->second;
    switch (index.column()) {
    case Date:
        return t.date;
    case Time:
        return t.time;
    case Source:
        return t.source;
    case Category:
        return t.category;
    case Event:
        return t.event;
    case User:
        return t.user;
    case Computer:
        return t.computer;
    default:
        return {};
    }
}

QVariant EntryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // The order must match the Column enum, whose values index this array.
    static const char* const names[] = {"Date", "Time", "Source", "Category", "Event", "User", "Computer"};
    return section >= 0 && section < ColumnCount ? QVariant(names[section]) : QVariant();
}

// Without a list rowCount already covers the whole log, so there is nothing to fetch.
bool EntryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && listed() && m_more;
}

void EntryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent))
        return;
    // The page is read before the insertion is announced, because Qt must be told the exact rows
    // beforehand. An empty page announces nothing.
    std::vector<DWORD> rows = fetch_filtered();
    if (rows.empty())
        return;
    int first = static_cast<int>(m_filtered_rows.size());
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    m_filtered_rows.insert(m_filtered_rows.end(), rows.begin(), rows.end());
    endInsertRows();
}

std::vector<DWORD> EntryModel::fetch_filtered() {
    std::vector<EventRecord> records;
    m_error = m_reader->page(m_next_from, forwards(), page_rows, records);
    if (m_error != ERROR_SUCCESS || records.empty()) {
        m_more = false;
        return {};
    }
    std::vector<DWORD> rows;
    for (const auto& record : records)
        rows.push_back(record.header.RecordNumber);
    DWORD last = rows.back();
    // A short page or one that reaches the end of the log finishes the list. Otherwise the next
    // page starts one past the last record: a full page ending at 412 newest first continues from
    // 411.
    if (records.size() < page_rows || (forwards() ? last >= m_counts.newest() : last <= m_counts.oldest))
        m_more = false;
    else
        m_next_from = forwards() ? last + 1 : last - 1;
    keep(records);
    return rows;
}

// Takes fresh counts, drops rows that left the log, then adds the new ones. On a failed count the
// rows stay untouched.
FollowResult EntryModel::follow() {
    FollowResult result;
    if (!m_reader)
        return result;
    LogCounts now;
    result.error = m_reader->counts(now);
    if (result.error != ERROR_SUCCESS)
        return result;
    // A log that gained gaps, or lost them, is shown again from the start in the other way.
    if ((filtered() || !now.gapless()) != listed()) {
        // Noted first because reshow overwrites m_counts.
        DWORD before_count = m_counts.count;
        result.error = reshow(m_filter, m_order);
        result.added = m_counts.count > before_count ? m_counts.count - before_count : 0;
        return result;
    }
    // A copy, since drop_below and take_new both change m_counts on the way.
    LogCounts before = m_counts;
    // Entries older than the oldest left are gone: overwritten, or cleared with the rest.
    DWORD gone_below = now.count == 0 ? before.newest() + 1 : now.oldest;
    if (before.count > 0 && gone_below > before.oldest) {
        result.cleared = now.count == 0 || now.oldest > before.newest();
        drop_below(gone_below, result);
    }
    m_counts.oldest = now.oldest;
    if (now.count > 0 && now.newest() > before.newest())
        take_new(before.newest(), now, result);
    // Set last: without a list the row count comes from m_counts, and it may change only between
    // the begin and end calls in the helpers.
    m_counts = now;
    return result;
}

void EntryModel::drop_below(DWORD oldest_left, FollowResult& result) {
    int rows = rowCount();
    int gone = 0;
    if (listed()) {
        gone = static_cast<int>(std::count_if(m_filtered_rows.begin(), m_filtered_rows.end(),
                                              [&](DWORD record) { return record < oldest_left; }));
    } else {
        // With 10 to 59 known and 30 the oldest left, 29 - 10 + 1 = 20 rows go. If the log now
        // starts at 200, the cap at 59 limits the loss to the 50 rows there were.
        DWORD last_gone = std::min(oldest_left - 1, m_counts.newest());
        gone = static_cast<int>(last_gone - m_counts.oldest + 1);
    }
    result.overwritten = static_cast<DWORD>(gone);
    if (gone > 0) {
        // The oldest rows are at the foot when the newest are at the top, and the other way round.
        int first = forwards() ? 0 : rows - gone;
        beginRemoveRows({}, first, first + gone - 1);
        if (listed()) {
            std::erase_if(m_filtered_rows, [&](DWORD record) { return record < oldest_left; });
        } else {
            m_counts.oldest += static_cast<DWORD>(gone);
            m_counts.count -= static_cast<DWORD>(gone);
        }
        endRemoveRows();
    }
    std::erase_if(m_cache, [&](const auto& entry) { return entry.first < oldest_left; });
    std::erase_if(m_texts, [&](const auto& entry) { return entry.first < oldest_left; });
    // Newest first, later pages go towards lower numbers, so nothing is left to fetch once the
    // next start is below the oldest entry.
    if (listed() && m_next_from < oldest_left && !forwards())
        m_more = false;
}

void EntryModel::take_new(DWORD newest_before, const LogCounts& now, FollowResult& result) {
    // Entries may have come and gone between two looks. If 59 was the newest and the log now holds
    // 80 to 129, rows start at 80 and 50 are added.
    DWORD from = std::max(newest_before + 1, now.oldest);
    if (!listed()) {
        DWORD added = now.newest() - from + 1;
        int rows = rowCount();
        int first = forwards() ? rows : 0;
        beginInsertRows({}, first, first + static_cast<int>(added) - 1);
        // With no rows left, the arithmetic needs a new starting point.
        if (m_counts.count == 0)
            m_counts.oldest = from;
        m_counts.count += added;
        m_counts.last = now.newest();
        endInsertRows();
        result.added = added;
        return;
    }
    // A list read oldest first that has not reached its end gets the new rows when it does.
    if (forwards() && m_more)
        return;
    std::vector<DWORD> found;
    std::vector<EventRecord> records;
    // Reads oldest first whatever the order shown, so found is ascending and its last number gives
    // the next start.
    for (DWORD next = from; next <= now.newest();) {
        result.error = m_reader->page(next, true, page_rows, records);
        if (result.error != ERROR_SUCCESS || records.empty())
            break;
        for (const auto& record : records)
            found.push_back(record.header.RecordNumber);
        next = found.back() + 1;
        keep(records);
    }
    if (found.empty())
        return;
    int first = forwards() ? rowCount() : 0;
    beginInsertRows({}, first, first + static_cast<int>(found.size()) - 1);
    // Newest first, the new numbers go in reversed at the top: 60, 61, 62 become 62, 61, 60, which
    // keeps the list sorted for row_of.
    if (forwards())
        m_filtered_rows.insert(m_filtered_rows.end(), found.begin(), found.end());
    else
        m_filtered_rows.insert(m_filtered_rows.begin(), found.rbegin(), found.rend());
    endInsertRows();
    result.added = static_cast<DWORD>(found.size());
}

} // namespace logbook
