/*
 * Opens the event log database beside the rest of the daemon's start and hands the store and its
 * group committer to sessions once they are ready. open_store sets m_store, m_committer and
 * m_open_error, then counts the latch m_opening down; opened() and is_open() look at the latch
 * before they touch the error, and store() and committer() go through opened(), which is why no
 * mutex guards these fields. When opening fails the service lives on, and calls that need the logs
 * get the stored error.
 */
#include "daemon/eventlog/eventlog_service.h"

#include "core/log.h"
#include "core/new_thread.h"
#include "daemon/eventlog/event_store.h"
#include "daemon/eventlog/group_committer.h"
#include "daemon/eventlog/log_settings.h"
#include "daemon/eventlog/own_sources.h"
#include "daemon/registry/registry_service.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

EventLogService::EventLogService(RegistryService& registry, DiskReserve& disk_reserve)
    : m_registry(registry), m_disk_reserve(disk_reserve) {}

EventLogService::~EventLogService() {
    // The opener works through a raw pointer to this service, so it has to end before any member
    // goes.
    if (m_opener.joinable())
        m_opener.join();
    // The committer finishes its queue before the store it writes to goes.
    m_committer.reset();
    m_store.reset();
}

ErrorOr<std::unique_ptr<EventLogService>>
EventLogService::try_create(const std::string& root, RegistryService& registry, DiskReserve& disk_reserve) {
    std::unique_ptr<EventLogService> service(new EventLogService(registry, disk_reserve));
    // The settings must exist before the opener starts, since open_store hands them to the
    // committer on that thread.
    service->m_settings = std::make_unique<LogSettings>(registry);
    Durability durability = service->m_settings->durability();
    service->m_strict = durability == Durability::SurvivesPowerLoss;
    log::info(std::string("event log commits survive ") +
              (durability == Durability::SurvivesPowerLoss ? "a loss of power" : "a crash of the daemon"));
    std::string path = root + "/eventlog.db";
    auto opener = new_thread("the thread that opens the event logs",
                             [raw = service.get(), path, durability] { raw->open_store(path, durability); });
    if (opener.is_error()) {
        // Without a thread to spare, the daemon opens the logs before it answers.
        service->open_store(path, durability);
    } else {
        service->m_opener = opener.release_value();
    }
    return service;
}

void EventLogService::open_store(const std::string& path, Durability durability) {
    auto opened = [&]() -> ErrorOr<void> {
        m_store = TRY(EventStore::open(path, durability));
        m_committer = TRY(GroupCommitter::try_create(*m_store, *m_settings, m_disk_reserve));
        // Its own entries, such as that a log is full, read as sentences in the viewers.
        register_own_source(m_registry, "EventLog", "EventLogEvents.dll");
        return {};
    }();
    // The store may have opened before its committer failed; dropping it leaves either both or
    // neither.
    if (opened.is_error()) {
        m_store.reset();
        m_open_error = opened.error();
    }
    // Reached after success and failure alike, and last: a waiter wakes here and reads the fields
    // set above without a lock.
    m_opening.count_down();
}

ErrorOr<void> EventLogService::opened() {
    m_opening.wait();
    if (m_open_error)
        return *m_open_error;
    return {};
}

ErrorOr<EventStore*> EventLogService::store() {
    TRY(opened());
    return m_store.get();
}

ErrorOr<GroupCommitter*> EventLogService::committer() {
    TRY(opened());
    return m_committer.get();
}

bool EventLogService::is_open() {
    // try_wait may on rare occasions return false although the latch is at zero; the caller then
    // merely takes the way that waits.
    return m_opening.try_wait() && !m_open_error;
}

bool EventLogService::answers_without_waiting() {
    return !m_strict && is_open();
}

void EventLogService::write_async(std::vector<StoredEntry> entries, const std::vector<WriterShare>& shares,
                                  std::function<void(std::vector<ErrorOr<DWORD>>)> done) {
    auto committer = this->committer();
    // Here `done` runs on the calling thread before this returns, with one error per entry: three
    // entries give three copies.
    if (committer.is_error())
        return done(std::vector<ErrorOr<DWORD>>(entries.size(), committer.error()));
    committer.value()->write_async(std::move(entries), shares, std::move(done));
}

std::unique_ptr<EventLogSession> EventLogService::open_session(const Caller& caller) {
    return std::unique_ptr<EventLogSession>(new EventLogSession(caller, *this));
}

ErrorOr<DWORD> EventLogService::write_entry(StoredEntry entry) {
    entry.computer = m_registry.computer_name();
    return TRY(committer())->write(std::move(entry));
}

} // namespace ntsys::daemon
