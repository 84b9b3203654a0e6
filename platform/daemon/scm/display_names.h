// The services by display name, for lookups and for keeping display names unique. The names lie
// in the records themselves, so the index holds no copies: a record's display name changes only
// while it is out of the index.
#pragma once

#include "daemon/scm/service_record.h"

#include <set>
#include <string>
#include <strings.h>

namespace ntsys::daemon {

class DisplayNames {
  public:
    // The service whose display name this is, compared without letter case, or null.
    const ServiceRecord* find(const std::string& display_name) const {
        auto it = m_records.find(display_name);
        return it == m_records.end() ? nullptr : *it;
    }
    // Indexes the record under its display name, in the place of any other with that name.
    void put(const ServiceRecord& record) {
        remove(record.config.display_name);
        m_records.insert(&record);
    }
    void remove(const std::string& display_name) {
        if (auto it = m_records.find(display_name); it != m_records.end())
            m_records.erase(it);
    }

  private:
    struct Less {
        using is_transparent = void;
        static const char* text(const ServiceRecord* record) { return record->config.display_name.c_str(); }
        static const char* text(const std::string& name) { return name.c_str(); }
        template <typename A, typename B> bool operator()(const A& a, const B& b) const {
            return ::strcasecmp(text(a), text(b)) < 0;
        }
    };

    std::set<const ServiceRecord*, Less> m_records; // By display name.
};

} // namespace ntsys::daemon
