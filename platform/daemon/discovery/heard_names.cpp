/*
 * Holds each announced name with the time its last lookup began and hands out those that are due
 * in batches. Nothing here locks, so calls must not overlap.
 */
#include "daemon/discovery/heard_names.h"

#include <algorithm>

namespace ntsys::daemon {

bool HeardNames::add(int interface, std::string_view name, std::string_view domain) {
    auto key = std::make_pair(interface, std::string(name));
    // A repeated announcement leaves the stored domain and lookup time as they are.
    if (m_names.contains(key))
        return true;
    if (m_names.size() >= most)
        return false;
    m_names.emplace(std::move(key), Entry{std::string(domain)});
    return true;
}

void HeardNames::remove(int interface, std::string_view name) {
    m_names.erase(std::make_pair(interface, std::string(name)));
}

std::vector<HeardNames::Name> HeardNames::take_due(std::size_t count, Clock::time_point now) {
    using Item = decltype(m_names)::value_type;
    // Pointers into the map stay valid because nothing is inserted or erased before they are used.
    std::vector<Item*> due;
    for (auto& item : m_names)
        if (item.second.looked_up == Clock::time_point{} || now - item.second.looked_up >= refresh)
            due.push_back(&item);
    count = std::min(count, due.size());
    std::partial_sort(due.begin(), due.begin() + static_cast<std::ptrdiff_t>(count), due.end(),
                      [](const Item* a, const Item* b) { return a->second.looked_up < b->second.looked_up; });
    std::vector<Name> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The stamp is set when the name is handed out, so it waits a full refresh whatever comes
        // of the lookup.
        due[i]->second.looked_up = now;
        names.push_back({due[i]->first.first, due[i]->first.second, due[i]->second.domain});
    }
    return names;
}

} // namespace ntsys::daemon
