// What a run of opens would give, with each configuration the opened handle could read: a client
// answers the opens and queries of a list from one reply. Nothing is opened here; a handle that is
// then really used is opened and checked as any other.
#include "daemon/scm/scm_convert.h"
#include "daemon/scm/scm_session.h"
#include "daemon/scm/service_database.h"

#include <ntsys/scm.h>
#include <ntsys/winerror.h>

namespace ntsys::daemon {

namespace {

constexpr int max_previewed_names = 1024;
// The reply stays well inside a frame, however long the services' texts are.
constexpr size_t max_preview_bytes = 2 * 1024 * 1024;

} // namespace

ErrorOr<void> ScmSession::preview_opens(const proto::ScmPreviewOpens& call, proto::ScmReply& reply) {
    TRY(find(call.manager(), ScmObject::Manager, SC_MANAGER_CONNECT));
    if (call.names_size() > max_previewed_names)
        return Error::from_win32(ERROR_INVALID_PARAMETER, "names to preview");
    auto* previews = reply.mutable_previews();
    size_t bytes = 0;
    for (const auto& name : call.names()) {
        if (bytes > max_preview_bytes)
            break;
        auto* entry = previews->add_entries();
        entry->set_name(name);
        auto opened = service_handle(name, call.access());
        if (opened.is_error()) {
            entry->set_error(opened.error().win32_code());
            bytes += entry->ByteSizeLong();
            continue;
        }
        Handle handle = opened.release_value();
        entry->set_granted(handle.granted);
        // Without a configuration (a driver gone meanwhile) the client asks the daemon itself.
        if ((handle.granted & SERVICE_QUERY_CONFIG) != 0) {
            if (auto described = describe(handle); !described.is_error())
                fill_config(*entry->mutable_config(), described.value().config);
        }
        bytes += entry->ByteSizeLong();
        if (call.open_first() && previews->entries_size() == 1 && !m_handles.full()) {
            // Kept open: its record stays counted, as after an open.
            previews->set_first_handle(TRY(m_handles.add(std::move(handle))));
            continue;
        }
        if (handle.record)
            m_database.close_service(handle.record);
    }
    return {};
}

} // namespace ntsys::daemon
