// Which services depend on which: by name, or on a group ("+Group") the service belongs to.
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/service_database.h"

#include <algorithm>

namespace ntsys::daemon {

bool depends_on(const ServiceRecord& dependent, const ServiceRecord& dependency) {
    for (const auto& name : *dependent.config.dependencies) {
        bool group = !name.empty() && name[0] == '+';
        if (group ? !dependency.config.group->empty() &&
                        ::strcasecmp(name.c_str() + 1, dependency.config.group->c_str()) == 0
                  : ::strcasecmp(name.c_str(), dependency.name.c_str()) == 0)
            return true;
    }
    return false;
}

// Every service that depends on the record, directly or through others, each before whatever it
// depends on: the order in which they can be stopped.
std::vector<RecordPtr> ServiceDatabase::dependents_of(const RecordPtr& record) const {
    std::vector<RecordPtr> found;
    std::vector<const ServiceRecord*> frontier = {record.get()};
    while (!frontier.empty()) {
        const ServiceRecord* dependency = frontier.back();
        frontier.pop_back();
        for (const auto& [name, candidate] : m_services) {
            if (candidate != record && depends_on(*candidate, *dependency) &&
                std::find(found.begin(), found.end(), candidate) == found.end()) {
                found.push_back(candidate);
                frontier.push_back(candidate.get());
            }
        }
    }
    // Order: a service comes before any other in the list that it depends on.
    std::vector<RecordPtr> ordered;
    while (!found.empty()) {
        auto next = std::find_if(found.begin(), found.end(), [&](const RecordPtr& candidate) {
            return std::none_of(found.begin(), found.end(), [&](const RecordPtr& other) {
                return other != candidate && depends_on(*other, *candidate);
            });
        });
        if (next == found.end())
            next = found.begin(); // A cycle: any order will do.
        ordered.push_back(*next);
        found.erase(next);
    }
    return ordered;
}

bool ServiceDatabase::has_active_dependents(const RecordPtr& record) const {
    for (const auto& [name, candidate] : m_services) {
        if (candidate != record && candidate->status.dwCurrentState != SERVICE_STOPPED &&
            depends_on(*candidate, *record))
            return true;
    }
    return false;
}

void ServiceDatabase::enumerate_dependents(const RecordPtr& record, const EnumRequest& request,
                                           proto::ScmEnumReply& reply) {
    std::shared_lock lock(m_mutex);
    std::lock_guard run(m_run.mutex);
    std::vector<RecordPtr> listed;
    std::uint64_t bytes = 0;
    for (const auto& dependent : dependents_of(record)) {
        if (!state_matches(request.state, dependent->status.dwCurrentState))
            continue;
        listed.push_back(dependent);
        bytes += request.record_size + dependent->name.size() + dependent->config.display_name.size() + 2;
    }
    if (bytes > request.buffer_size) {
        reply.set_bytes_needed(bytes);
        return;
    }
    for (const auto& dependent : listed) {
        auto* entry = reply.add_entries();
        entry->set_name(dependent->name);
        entry->set_display_name(dependent->config.display_name);
        fill_status(*entry->mutable_status(), dependent->status);
    }
}

} // namespace ntsys::daemon
