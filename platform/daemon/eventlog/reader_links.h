// Links for reading one SQLite file from many threads: a read borrows an idle link, or opens one
// when none is idle, for the length of its queries, so that no read waits for another.
#pragma once

#include "sqlite_db.h"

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
    // At most max_idle links are kept between reads; more are opened while many read at once.
    ReaderLinks(Opener open, size_t max_idle) : m_open(std::move(open)), m_max_idle(max_idle) {}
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
    std::mutex m_mutex;                        // Guards m_idle.
    std::vector<std::unique_ptr<Link>> m_idle; // Links no read holds.
};

} // namespace ntsys::daemon
