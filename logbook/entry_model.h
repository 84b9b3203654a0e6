// The list's model: the log's entries in the order the window shows them, fetched from the daemon a
// page at a time by record number, so that only what is shown is ever read. Unfiltered, a row is a
// record number worked out from the log's counts; filtered, the record numbers found so far are
// kept (four bytes a row) and more are fetched as the list scrolls down.
#pragma once

#include "entry_text.h"
#include "log_reader.h"

#include <QAbstractTableModel>
#include <QString>

#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace logbook {

enum class Order { NewestFirst, OldestFirst };

// What a change of the log did to the rows, for the status bar.
struct FollowResult {
    DWORD added = 0;       // New entries shown.
    DWORD overwritten = 0; // Old entries that are gone from the log and so from the list.
    bool cleared = false;  // The log was emptied.
    DWORD error = ERROR_SUCCESS;
};

class EntryModel : public QAbstractTableModel {
  public:
    enum Column { Date, Time, Source, Category, Event, User, Computer, ColumnCount };

    explicit EntryModel(QObject* parent = nullptr);
    ~EntryModel() override;

    // Shows the log through the reader from the start; the error of the first read, if any.
    DWORD show(std::unique_ptr<LogReader> reader, const LogNaming& naming, const EntryFilter& filter,
               Order order);
    // Shows the same log again with another filter or order.
    DWORD reshow(const EntryFilter& filter, Order order);
    void clear();
    bool filtered() const { return m_filter.any(); }
    // Whether the rows are the record numbers found so far, fetched a page at a time: for a filter,
    // and for a log with gaps in its numbers, where a row's record cannot be worked out.
    bool listed() const { return filtered() || !m_counts.gapless(); }
    const EntryFilter& filter() const { return m_filter; }
    Order order() const { return m_order; }
    // Takes effect with the next show().
    void set_order(Order order) { m_order = order; }
    const LogCounts& counts() const { return m_counts; }
    // Whether a filtered list has entries it has not fetched yet.
    bool more_to_fetch() const { return m_more; }
    LogReader* reader() const { return m_reader.get(); }
    const LogNaming& naming() const { return m_naming; }

    // The record of a row, read when it is not at hand; null when it cannot be read.
    const EventRecord* record_at(int row);
    DWORD record_number(int row) const;
    // The row that shows the record, or -1 while it is not among the rows (filtered and not fetched).
    int row_of(DWORD record) const;
    // Takes in what changed in the log since the last look: new rows, rows gone.
    FollowResult follow();
    DWORD last_error() const { return m_error; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    // Records read since the log was shown, for the scale measurements.
    std::uint64_t records_read() const { return m_records_read; }

  private:
    bool forwards() const { return m_order == Order::OldestFirst; }
    // Reads a page from the record on in the order shown and keeps it; false on an error.
    bool read_page(DWORD from);
    void keep(std::vector<EventRecord>& records);
    // The records of the next page of a filtered list, kept at hand.
    std::vector<DWORD> fetch_filtered();
    void drop_below(DWORD oldest_left, FollowResult& result);
    void take_new(DWORD newest_before, const LogCounts& now, FollowResult& result);

    std::unique_ptr<LogReader> m_reader;                   // The log shown.
    LogNaming m_naming;                                    // How its entries' texts are made.
    EntryFilter m_filter;                                  // What the daemon lets through.
    Order m_order = Order::NewestFirst;                    // Which end is at the top.
    LogCounts m_counts;                                    // Where the log stood at the last look.
    std::vector<DWORD> m_filtered_rows;                    // Filtered: the record of each row fetched.
    bool m_more = false;                                   // Filtered: more rows may follow.
    DWORD m_next_from = 0;                                 // Filtered: where the next fetch starts.
    std::unordered_map<DWORD, EventRecord> m_cache;        // Records at hand, by number.
    mutable std::unordered_map<DWORD, EntryTexts> m_texts; // Their column texts, made when shown.
    DWORD m_error = ERROR_SUCCESS;                         // Why the last read failed.
    std::uint64_t m_records_read = 0;                      // Records the daemon sent.
};

} // namespace logbook
