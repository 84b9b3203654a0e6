// The daemon's rule for administrators: its own user, root, and members of a configured group.
#pragma once

#include "daemon/base/caller.h"

#include <string>

namespace ntsys::daemon {

class RightsPolicy {
  public:
    explicit RightsPolicy(const std::string& admin_group);
    Rights rights_of(uid_t uid, gid_t gid) const;

  private:
    uid_t m_daemon_uid; // The user the daemon runs as.
    gid_t m_admin_gid;  // The administrators' group, valid when m_has_group.
    bool m_has_group;   // Whether a group was configured and found.
};

} // namespace ntsys::daemon
