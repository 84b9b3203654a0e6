// Links for reading one SQLite file from many threads: a read borrows an idle link, or opens one
// when none is idle, for the length of its queries, so that reads do not wait for each other. The
// links are bounded (each holds three descriptors); past the bound a read waits for a link, that is
// for one other read's few rows.
#pragma once

#include "daemon/base/sqlite_db.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace ntsys::daemon {

class ReaderLinks {
    struct Link {
        SqliteDatabase db;                                 // The link.
        std::map<std::string, SqliteStatement> statements; // Prepared on it, by their text.
    };

  public:
    using Opener = std::function<ErrorOr<SqliteDatabase>()>;
    // At most max_idle links are kept between reads; up to max_links are open while many read at once.
    ReaderLinks(Opener open, size_t max_idle, size_t max_links)
        : m_open(std::move(open)), m_max_idle(max_idle), m_max_links(max_links) {}
    ReaderLinks(const ReaderLinks&) = delete;
    ReaderLinks& operator=(const ReaderLinks&) = delete;

    // A link lent to one thread; goes back when destroyed, its statements reset so that no read
    // transaction stays open behind it.
    class Borrowed {
      public:
        Borrowed(Borrowed&& other) noexcept = default;
        ~Borrowed();
        // The statement for that text, prepared once per link and reset before it is handed out.
        ErrorOr<SqliteStatement*> statement(const std::string& sql);

      private:
        friend class ReaderLinks;
        Borrowed(ReaderLinks& owner, std::unique_ptr<Link> link) : m_owner(&owner), m_link(std::move(link)) {}

        ReaderLinks* m_owner;                 // Where the link goes back to.
        std::unique_ptr<Link> m_link;         // Null once moved from.
        std::vector<SqliteStatement*> m_used; // Statements handed out, reset on return.
    };

    ErrorOr<Borrowed> borrow();

  private:
    void give_back(std::unique_ptr<Link> link);

    Opener m_open;                             // Opens one more link.
    size_t m_max_idle;                         // Idle links kept at most.
    size_t m_max_links;                        // Links open at most, idle or lent.
    std::mutex m_mutex;                        // Guards m_idle and m_open_links.
    std::condition_variable m_returned;        // Signals that a link came back or was closed.
    std::vector<std::unique_ptr<Link>> m_idle; // Links no read holds.
    size_t m_open_links = 0;                   // Idle and lent together.
};

} // namespace ntsys::daemon
