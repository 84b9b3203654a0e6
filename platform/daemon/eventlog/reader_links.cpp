/*
 * Lends database links to reading threads. Borrowing takes an idle link or opens another;
 * destroying the loan resets its statements and hands the link back, to be kept or closed.
 */
#include "daemon/eventlog/reader_links.h"

namespace ntsys::daemon {

ReaderLinks::Borrowed::~Borrowed() {
    if (!m_link)
        return;
    for (SqliteStatement* statement : m_used)
        statement->reset();
    m_owner->give_back(std::move(m_link));
}

ErrorOr<SqliteStatement*> ReaderLinks::Borrowed::statement(const std::string& sql) {
    auto found = m_link->statements.find(sql);
    if (found == m_link->statements.end())
        found = m_link->statements.emplace(sql, TRY(m_link->db.prepare(sql))).first;
    // Elements of a std::map keep their addresses, so pointers handed out earlier survive later
    // inserts.
    SqliteStatement* statement = &found->second;
    statement->reset();
    m_used.push_back(statement);
    return statement;
}

ErrorOr<ReaderLinks::Borrowed> ReaderLinks::borrow() {
    {
        std::unique_lock lock(m_mutex);
        m_returned.wait(lock, [&] { return !m_idle.empty() || m_open_links < m_max_links; });
        if (!m_idle.empty()) {
            std::unique_ptr<Link> link = std::move(m_idle.back());
            m_idle.pop_back();
            return Borrowed(*this, std::move(link));
        }
        // Counted before the open, which runs without the lock, so that threads opening at once
        // cannot pass the bound.
        ++m_open_links;
    }
    auto opened = m_open();
    if (opened.is_error()) {
        // Gives up the place counted above and wakes a waiter, which may then try its own open.
        give_back(nullptr);
        return opened.error();
    }
    return Borrowed(*this, std::make_unique<Link>(Link{opened.release_value(), {}}));
}

// A null link stands for one that failed to open.
void ReaderLinks::give_back(std::unique_ptr<Link> link) {
    {
        std::lock_guard lock(m_mutex);
        if (link && m_idle.size() < m_max_idle)
            m_idle.push_back(std::move(link));
        else
            --m_open_links;
    }
    m_returned.notify_one();
}

} // namespace ntsys::daemon
