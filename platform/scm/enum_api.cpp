// Listing services with their status, with the buffer-size protocol and a resume handle.
#include "buffer_packer.h"
#include "scm_call.h"

#include <ntsys/kernel.h>

using namespace ntsys;
using namespace ntsys::scm;

namespace {

size_t entry_bytes(const proto::ScmEnumEntry& entry) {
    return sizeof(ENUM_SERVICE_STATUSA) + entry.name().size() + 1 + entry.display_name().size() + 1;
}

// Packs entries while they fit; gives how many went in.
size_t pack_entries(const proto::ScmEnumReply& services, void* buffer, DWORD size) {
    BufferPacker packer(buffer, size);
    size_t count = 0;
    for (const auto& entry : services.entries()) {
        size_t text_bytes = entry.name().size() + entry.display_name().size() + 2;
        if (!packer.fits(sizeof(ENUM_SERVICE_STATUSA), text_bytes))
            break;
        ENUM_SERVICE_STATUSA record{};
        record.lpServiceName = packer.put_text(with_terminator(entry.name()));
        record.lpDisplayName = packer.put_text(with_terminator(entry.display_name()));
        copy_status(entry.status(), record.ServiceStatus);
        packer.put_record(record);
        ++count;
    }
    return count;
}

} // namespace

extern "C" BOOL EnumServicesStatusA(SC_HANDLE hSCManager, DWORD dwServiceType, DWORD dwServiceState,
                                    LPENUM_SERVICE_STATUSA lpServices, DWORD cbBufSize,
                                    LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned,
                                    LPDWORD lpResumeHandle) {
    auto manager = handle_of(hSCManager, HandleKind::Manager);
    if (!manager)
        return FALSE;
    if (!pcbBytesNeeded || !lpServicesReturned)
        return fail(ERROR_INVALID_PARAMETER);
    DWORD resume = lpResumeHandle ? *lpResumeHandle : 0;
    proto::ScmCall call;
    auto* enumerate = call.mutable_enum_services();
    enumerate->set_manager(manager->id);
    enumerate->set_service_type(dwServiceType);
    enumerate->set_service_state(dwServiceState);
    enumerate->set_resume_index(resume);
    proto::ScmReply reply;
    if (call_scm(*manager->connection, call, reply) != ERROR_SUCCESS)
        return FALSE;
    const auto& services = reply.services();
    size_t count = pack_entries(services, lpServices, lpServices ? cbBufSize : 0);
    *lpServicesReturned = static_cast<DWORD>(count);
    size_t remaining = 0;
    for (int i = static_cast<int>(count); i < services.entries_size(); ++i)
        remaining += entry_bytes(services.entries(i));
    *pcbBytesNeeded = static_cast<DWORD>(remaining);
    if (count < static_cast<size_t>(services.entries_size())) {
        if (lpResumeHandle)
            *lpResumeHandle = resume + static_cast<DWORD>(count);
        return fail(ERROR_MORE_DATA);
    }
    if (lpResumeHandle)
        *lpResumeHandle = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
