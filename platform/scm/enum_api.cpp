// Listing services with their status, with the buffer-size protocol and a resume handle.
#include "scm/buffer_packer.h"
#include "scm/open_previews.h"
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

#include <google/protobuf/arena.h>

using namespace ntsys;
using namespace ntsys::scm;

namespace {

// A name from a reply: a text without a zero inside, as long as a service's names may be.
bool sound_text(const std::string& text) {
    return !text.empty() && text.size() <= 256 && text.find('\0') == std::string::npos;
}

// The daemon sent only entries that fit; a reply that does not fit is a daemon fault.
size_t pack_entries(const proto::ScmEnumReply& services, void* buffer, DWORD size) {
    // With a null buffer fits() refuses the first entry, so the count stays 0 and nothing is
    // written.
    BufferPacker packer(buffer, size);
    size_t count = 0;
    for (const auto& entry : services.entries()) {
        // The 2 is for the terminators that put_terminated adds: "abc" and "Xyz 1" need 3 + 5 + 2
        // = 10 bytes.
        size_t text_bytes = entry.name().size() + entry.display_name().size() + 2;
        // Must come before the puts, which move their offsets without any check. Stopping here
        // gives a count below the number of entries, which is how both callers notice the misfit.
        if (!packer.fits(sizeof(ENUM_SERVICE_STATUSA), text_bytes))
            break;
        ENUM_SERVICE_STATUSA record{};
        // Texts first, then the record: it is copied by value and must already hold its pointers.
        record.lpServiceName = packer.put_terminated(entry.name());
        record.lpDisplayName = packer.put_terminated(entry.display_name());
        copy_status(entry.status(), record.ServiceStatus);
        packer.put_record(record);
        ++count;
    }
    return count;
}

// Lays the listed services out in the caller's buffer; false when the reply cannot be sound. It is
// outside input (it may come from another computer): the daemon sends only entries that fit, with
// names a service can have, and when none fits, says that more than the buffer is needed.
bool unpack_services(const proto::ScmEnumReply& services, void* buffer, DWORD size, LPDWORD returned,
                     LPDWORD needed) {
    for (const auto& entry : services.entries()) {
        if (!sound_text(entry.name()) || !sound_text(entry.display_name()))
            return false;
    }
    std::uint64_t more = services.bytes_needed();
    if (more > 0xFFFFFFFFu || (more > 0 && services.entries().empty() && more <= (buffer ? size : 0)))
        return false;
    size_t count = pack_entries(services, buffer, buffer ? size : 0);
    if (count < static_cast<size_t>(services.entries_size()))
        return false;
    *returned = static_cast<DWORD>(count);
    *needed = static_cast<DWORD>(more);
    return true;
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
    enumerate->set_buffer_size(lpServices ? cbBufSize : 0);
    enumerate->set_record_size(sizeof(ENUM_SERVICE_STATUSA));
    // Thousands of entries are parsed into one arena and freed at once.
    google::protobuf::Arena arena;
    auto* answer = google::protobuf::Arena::CreateMessage<proto::Reply>(&arena);
    if (call_scm_into(*manager->connection, call, *answer) != ERROR_SUCCESS)
        return FALSE;
    const auto& services = answer->scm().services();
    if (!unpack_services(services, lpServices, cbBufSize, lpServicesReturned, pcbBytesNeeded))
        return fail(RPC_X_BAD_STUB_DATA);
    note_listed(hSCManager, *manager, services, resume == 0);
    if (*pcbBytesNeeded > 0) {
        if (lpResumeHandle)
            *lpResumeHandle = resume + *lpServicesReturned;
        return fail(ERROR_MORE_DATA);
    }
    if (lpResumeHandle)
        *lpResumeHandle = 0;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// The services that depend on this one, each before what it depends on: all of them, or with too
// small a buffer none and the size they need.
extern "C" BOOL EnumDependentServicesA(SC_HANDLE hService, DWORD dwServiceState,
                                       LPENUM_SERVICE_STATUSA lpServices, DWORD cbBufSize,
                                       LPDWORD pcbBytesNeeded, LPDWORD lpServicesReturned) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    if (!pcbBytesNeeded || !lpServicesReturned)
        return fail(ERROR_INVALID_PARAMETER);
    proto::ScmCall call;
    auto* enumerate = call.mutable_enum_dependents();
    enumerate->set_handle(service->id);
    enumerate->set_service_state(dwServiceState);
    enumerate->set_buffer_size(lpServices ? cbBufSize : 0);
    enumerate->set_record_size(sizeof(ENUM_SERVICE_STATUSA));
    proto::ScmReply reply;
    if (call_scm(*service->connection, call, reply) != ERROR_SUCCESS)
        return FALSE;
    if (!unpack_services(reply.services(), lpServices, cbBufSize, lpServicesReturned, pcbBytesNeeded))
        return fail(RPC_X_BAD_STUB_DATA);
    if (*pcbBytesNeeded > 0)
        return fail(ERROR_MORE_DATA);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
