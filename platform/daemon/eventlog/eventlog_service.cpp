#include "eventlog_service.h"

#include "event_store.h"
#include "group_committer.h"
#include "log.h"
#include "log_settings.h"
#include "subsystems.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

EventLogService::EventLogService(Subsystems& subsystems) : m_subsystems(subsystems) {}

EventLogService::~EventLogService() {
    // The committer finishes its queue before the store it writes to goes.
    m_committer.reset();
    m_store.reset();
}

ErrorOr<std::unique_ptr<EventLogService>> EventLogService::try_create(const Options& options,
                                                                      Subsystems& subsystems) {
    std::unique_ptr<EventLogService> service(new EventLogService(subsystems));
    service->m_settings = std::make_unique<LogSettings>(subsystems.registry());
    Durability durability = service->m_settings->durability();
    log::info(std::string("event log commits survive ") +
              (durability == Durability::SurvivesPowerLoss ? "a loss of power" : "a crash of the daemon"));
    service->m_store = TRY(EventStore::open(options.root + "/eventlog.db", durability));
    service->m_committer = TRY(GroupCommitter::try_create(*service->m_store, *service->m_settings));
    return service;
}

std::unique_ptr<EventLogSession> EventLogService::open_session(const Caller& caller) {
    return std::unique_ptr<EventLogSession>(new EventLogSession(caller, *this));
}

ErrorOr<DWORD> EventLogService::write_entry(const EventEntry& entry) {
    StoredEntry stored;
    stored.log = entry.log_name;
    stored.source = entry.source;
    stored.type = entry.type;
    stored.category = entry.category;
    stored.event_id = entry.event_id;
    stored.strings = entry.strings;
    stored.data = entry.data;
    stored.user = entry.user;
    stored.computer = m_subsystems.registry().computer_name();
    return m_committer->write(std::move(stored));
}

} // namespace ntsys::daemon
