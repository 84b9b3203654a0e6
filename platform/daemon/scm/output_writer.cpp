#include "daemon/scm/output_writer.h"

#include "core/log.h"
#include "core/new_thread.h"

#include <ntsys/eventlog.h>

namespace ntsys::daemon {

OutputWriter::~OutputWriter() {
    stop();
}

ErrorOr<void> OutputWriter::start() {
    m_thread = TRY(new_thread("the thread that logs programs' output", [this] { run(); }));
    return {};
}

void OutputWriter::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_ending = true;
    }
    m_work.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void OutputWriter::write(StoredEntry entry) {
    {
        std::lock_guard lock(m_mutex);
        if (m_ending)
            return;
        if (m_queue.size() >= max_queued) {
            ++m_lost[entry.source];
            return;
        }
        m_queue.push_back(std::move(entry));
    }
    m_work.notify_one();
}

void OutputWriter::run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_work.wait(lock, [&] { return m_ending || !m_queue.empty(); });
        if (m_queue.empty())
            return;
        StoredEntry entry = std::move(m_queue.front());
        m_queue.pop_front();
        // Room again: the lines the queue had no room for are told after the one that made it.
        std::map<std::string, std::uint64_t> lost;
        if (m_queue.size() < max_queued / 2)
            lost.swap(m_lost);
        lock.unlock();
        if (auto written = m_eventlog.write_entry(entry); written.is_error())
            log::warning("cannot log the output of " + entry.source + ": " + written.error().to_string());
        for (const auto& [source, count] : lost) {
            StoredEntry notice;
            notice.log = "Application";
            notice.source = source;
            notice.type = EVENTLOG_WARNING_TYPE;
            notice.event_id = dropped_lines_event;
            notice.strings = {std::to_string(count), "the log could take"};
            notice.user = entry.user;
            (void)m_eventlog.write_entry(std::move(notice));
        }
        lock.lock();
    }
}

} // namespace ntsys::daemon
