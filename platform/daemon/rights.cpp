#include "daemon/rights.h"

#include "core/log.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace ntsys::daemon {

RightsPolicy::RightsPolicy(const std::string& admin_group)
    : m_daemon_uid(::geteuid()), m_admin_gid(0), m_has_group(false) {
    if (admin_group.empty())
        return;
    if (group* entry = ::getgrnam(admin_group.c_str())) {
        m_admin_gid = entry->gr_gid;
        m_has_group = true;
    } else {
        log::warning("administrators' group " + admin_group + " does not exist; nobody gains rights from it");
    }
}

Rights RightsPolicy::rights_of(uid_t uid, gid_t gid) const {
    if (uid == 0 || uid == m_daemon_uid)
        return Rights::Administrator;
    // Without a group m_admin_gid is just 0, so it must not be compared.
    if (!m_has_group)
        return Rights::ReadOnly;
    if (gid == m_admin_gid)
        return Rights::Administrator;
    passwd* user = ::getpwuid(uid);
    if (!user)
        return Rights::ReadOnly;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    // The count goes in as the room available. If 64 is too few, the call fails and sets it to the
    // number needed, and the second call uses that.
    if (::getgrouplist(user->pw_name, gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<size_t>(count));
        ::getgrouplist(user->pw_name, gid, groups.data(), &count);
    }
    for (int i = 0; i < count; ++i) {
        if (groups[static_cast<size_t>(i)] == m_admin_gid)
            return Rights::Administrator;
    }
    return Rights::ReadOnly;
}

} // namespace ntsys::daemon
