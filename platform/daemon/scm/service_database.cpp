#include "daemon/scm/service_database.h"

#include "core/log.h"
#include "daemon/scm/drivers.h"
#include "daemon/scm/scm_convert.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

void ServiceDatabase::load() {
    // Each configuration goes into its record as it is read, so that ten thousand of them are not
    // held twice while the daemon starts.
    std::vector<RecordPtr> records;
    auto marked = m_store.load_all([&](const std::string& name, ServiceConfig config) {
        auto record = std::make_shared<ServiceRecord>();
        record->name = name;
        record->config = std::move(config);
        record->status.dwServiceType = record->config.type;
        record->status.dwCurrentState = SERVICE_STOPPED;
        records.push_back(std::move(record));
    });
    {
        std::lock_guard lock(m_mutex);
        for (const auto& record : records) {
            m_display_names.put(*record);
            m_services[record->name] = record;
        }
    }
    log::info("service database holds " + std::to_string(records.size()) + " services");
    // Deletes confirmed before the last manager ended: nothing runs or holds them now.
    for (const auto& name : marked)
        log::info("finishing the delete of service " + name);
    remove_keys(marked);
}

ErrorOr<RecordPtr> ServiceDatabase::open_service(const std::string& name) {
    std::lock_guard lock(m_mutex);
    auto found = m_services.find(name);
    if (found == m_services.end())
        return Error::from_win32(ERROR_SERVICE_DOES_NOT_EXIST, "service " + name);
    ++found->second->open_handles;
    return found->second;
}

void ServiceDatabase::close_service(const RecordPtr& record) {
    {
        std::lock_guard lock(m_mutex);
        if (record->open_handles > 0)
            --record->open_handles;
        remove_if_done_locked(record);
    }
    write_removals();
}

// The mark reaches the registry before the delete is confirmed, so a manager that ends before the
// service leaves still finishes it when it starts again.
ErrorOr<void> ServiceDatabase::delete_service(const RecordPtr& record) {
    {
        std::lock_guard writing(m_write_mutex);
        {
            std::shared_lock lock(m_mutex);
            if (record->removed || record->marked_for_delete)
                return Error::from_win32(ERROR_SERVICE_MARKED_FOR_DELETE, "service " + record->name);
        }
        TRY(m_store.mark_for_delete(record->name));
        std::lock_guard lock(m_mutex);
        record->marked_for_delete = true;
        remove_if_done_locked(record);
    }
    write_removals();
    return {};
}

void ServiceDatabase::remove_if_done(const RecordPtr& record) {
    std::lock_guard lock(m_mutex);
    remove_if_done_locked(record);
}

// A service marked for delete leaves the database once it has stopped and nobody holds a handle.
// Its key goes later, in write_removals(), outside the lock. A service being started shows start
// pending, so a start and a removal never both go ahead.
void ServiceDatabase::remove_if_done_locked(const RecordPtr& record) {
    if (!record->marked_for_delete || record->removed || record->open_handles > 0)
        return;
    {
        std::lock_guard run(m_run.mutex);
        if (record->status.dwCurrentState != SERVICE_STOPPED)
            return;
        record->removed = true;
    }
    m_pending_removals.push_back(record->name);
    m_display_names.remove(record->config.display_name);
    m_services.erase(record->name);
}

void ServiceDatabase::write_removals() {
    {
        std::shared_lock lock(m_mutex);
        if (m_pending_removals.empty())
            return;
    }
    std::lock_guard writing(m_write_mutex);
    std::vector<std::string> names;
    {
        std::lock_guard lock(m_mutex);
        names.swap(m_pending_removals);
    }
    remove_keys(names);
}

void ServiceDatabase::remove_keys(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        if (auto removed = m_store.remove(name); removed.is_error())
            log::warning("cannot remove service " + name +
                         " from the registry: " + removed.error().to_string());
    }
}

ServiceConfig ServiceDatabase::config_of(const RecordPtr& record) {
    std::shared_lock lock(m_mutex);
    return record->config;
}

bool state_matches(DWORD filter, DWORD current) {
    bool active = current != SERVICE_STOPPED;
    return ((filter & SERVICE_ACTIVE) && active) || ((filter & SERVICE_INACTIVE) && !active);
}

namespace {

// Fills the reply while entries fit the caller's buffer; after the first that does not, only sizes.
class EnumFiller {
  public:
    EnumFiller(const EnumRequest& request, proto::ScmEnumReply& reply) : m_request(request), m_reply(reply) {}

    void add(const std::string& name, const std::string& display, const SERVICE_STATUS& status) {
        if (m_index++ < m_request.resume_index)
            return;
        std::uint64_t bytes = m_request.record_size + name.size() + display.size() + 2;
        if (!m_full && m_used + bytes <= m_request.buffer_size) {
            m_used += bytes;
            auto* entry = m_reply.add_entries();
            entry->set_name(name);
            entry->set_display_name(display);
            fill_status(*entry->mutable_status(), status);
            return;
        }
        m_full = true;
        m_reply.set_bytes_needed(m_reply.bytes_needed() + bytes);
    }

  private:
    const EnumRequest& m_request; // What the caller asked for.
    proto::ScmEnumReply& m_reply; // Where the entries go.
    std::uint32_t m_index = 0;    // Position of the next entry in the whole list.
    std::uint64_t m_used = 0;     // Bytes of the caller's buffer taken so far.
    bool m_full = false;          // An entry did not fit: the rest are only sized.
};

} // namespace

// Services and drivers come out merged in name order; the resume index counts over that one list.
void ServiceDatabase::enumerate(const EnumRequest& request, proto::ScmEnumReply& reply) {
    std::vector<DriverEntry> drivers;
    if (request.type & SERVICE_DRIVER)
        drivers = list_drivers();
    EnumFiller filler(request, reply);
    std::shared_lock lock(m_mutex);
    bool with_services = (request.type & SERVICE_WIN32) != 0;
    // The states in map order, copied in one short hold of the run lock: status reports and queries
    // wait for the copy only, not for the whole walk.
    std::vector<SERVICE_STATUS> states;
    if (with_services) {
        states.reserve(m_services.size());
        std::lock_guard run(m_run.mutex);
        for (const auto& [name, record] : m_services)
            states.push_back(record->status);
    }
    auto service = m_services.begin();
    auto state = states.begin();
    auto driver = drivers.begin();
    while ((with_services && service != m_services.end()) || driver != drivers.end()) {
        bool take_service = with_services && service != m_services.end() &&
                            (driver == drivers.end() || NameLess()(service->first, driver->name));
        if (take_service) {
            const ServiceRecord& record = *(service++)->second;
            const SERVICE_STATUS& status = *state++;
            if ((record.config.type & request.type & SERVICE_WIN32) &&
                state_matches(request.state, status.dwCurrentState))
                filler.add(record.name, record.config.display_name, status);
        } else {
            const DriverEntry& entry = *driver++;
            if ((entry.config.type & request.type) &&
                state_matches(request.state, entry.status.dwCurrentState))
                filler.add(entry.name, entry.name, entry.status);
        }
    }
}

// A driver's display name is its name, so either lookup finds it by that.
ErrorOr<std::string> ServiceDatabase::display_name_of(const std::string& name) {
    {
        std::shared_lock lock(m_mutex);
        if (auto found = m_services.find(name); found != m_services.end())
            return found->second->config.display_name;
    }
    if (auto driver = find_driver(name))
        return driver->name;
    return Error::from_win32(ERROR_SERVICE_DOES_NOT_EXIST, "service " + name);
}

ErrorOr<std::string> ServiceDatabase::key_name_of(const std::string& display_name) {
    {
        std::shared_lock lock(m_mutex);
        if (const ServiceRecord* found = m_display_names.find(display_name))
            return found->name;
    }
    if (auto driver = find_driver(display_name))
        return driver->name;
    return Error::from_win32(ERROR_SERVICE_DOES_NOT_EXIST, "service " + display_name);
}

std::chrono::milliseconds ServiceDatabase::pipe_timeout() {
    auto value = m_store.read_dword("System\\CurrentControlSet\\Control", "ServicesPipeTimeout");
    return std::chrono::milliseconds(value.value_or(30000));
}

} // namespace ntsys::daemon
