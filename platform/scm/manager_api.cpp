// Opening the manager and services, creating, deleting and closing them, and name lookups.
#include "scm/multi_string.h"
#include "scm/open_previews.h"
#include "scm/scm_call.h"

#include <ntsys/kernel.h>

#include <cstring>

using namespace ntsys;
using namespace ntsys::scm;

namespace ntsys::scm {

// Reads texts that each end in a zero, with an empty text closing the list: A\0B\0\0 gives "A" and
// "B". The closing zero must be there, since the loop has no other bound. Null gives an empty
// list, so callers may pass an optional argument straight on.
std::vector<std::string> split_multi_string(const char* texts) {
    std::vector<std::string> list;
    if (!texts)
        return list;
    while (*texts) {
        list.emplace_back(texts);
        // The extra one steps over the text's own terminator, to the next text or to the closing
        // zero.
        texts += list.back().size() + 1;
    }
    return list;
}

// The reverse of split_multi_string: "A" and "B" become A\0B\0\0, 5 bytes. Splitting gives the
// same list back only if no text is empty or holds a zero, which the caller must see to.
std::string join_multi_string(const std::vector<std::string>& texts) {
    std::string joined;
    for (const auto& text : texts)
        joined += text + '\0';
    joined += '\0';
    // With no texts the closing zero would stand alone; the second one keeps the rule that a list
    // ends in two zeros, for readers that look for the pair.
    if (texts.empty())
        joined += '\0';
    return joined;
}

} // namespace ntsys::scm

namespace {

// The new entry holds its own share of the connection, so a service handle keeps the connection
// alive even after the manager handle it was opened from is closed.
SC_HANDLE handle_from_reply(const std::shared_ptr<client::Connection>& connection,
                            const proto::ScmReply& reply, HandleKind kind) {
    SetLastError(ERROR_SUCCESS);
    return add_handle({connection, reply.handle().handle(), kind});
}

} // namespace

extern "C" SC_HANDLE OpenSCManagerA(LPCSTR lpMachineName, LPCSTR lpDatabaseName, DWORD dwDesiredAccess) {
    proto::ScmCall call;
    auto* open = call.mutable_open_manager();
    open->set_access(dwDesiredAccess);
    if (lpDatabaseName)
        open->set_database(lpDatabaseName);
    // A connection that broke since its last call (the daemon restarted) is replaced once: nothing
    // of this process's state is lost by opening the manager anew.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The connection is asked for again on each pass, while the call is built once and sent
        // unchanged. Failing to connect at all ends the function at once, without a second try.
        auto connected = client::connection_for(lpMachineName);
        if (connected.is_error()) {
            SetLastError(connected.error().win32_code());
            return nullptr;
        }
        std::shared_ptr<client::Connection> connection = connected.release_value();
        proto::ScmReply reply;
        DWORD error = call_scm(*connection, call, reply);
        if (error == ERROR_SUCCESS)
            return handle_from_reply(connection, reply, HandleKind::Manager);
        // Only a call that broke off is tried again. A refusal by the daemon would come out the
        // same, and after a timeout a second try could keep the caller waiting as long again.
        if (error != RPC_S_CALL_FAILED || connection->timed_out())
            break;
    }
    return nullptr;
}

extern "C" SC_HANDLE OpenServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, DWORD dwDesiredAccess) {
    auto manager = handle_of(hSCManager, HandleKind::Manager);
    if (!manager)
        return nullptr;
    if (!lpServiceName) {
        SetLastError(ERROR_INVALID_NAME);
        return nullptr;
    }
    // The test asks whether there is an answer, not whether the handle in it is good: whatever the
    // preview answers is returned, and the daemon is asked only when it has none.
    if (auto answered = open_from_preview(hSCManager, *manager, lpServiceName, dwDesiredAccess))
        return *answered;
    proto::ScmCall call;
    call.mutable_open_service()->set_manager(manager->id);
    call.mutable_open_service()->set_name(lpServiceName);
    call.mutable_open_service()->set_access(dwDesiredAccess);
    proto::ScmReply reply;
    if (call_scm(*manager->connection, call, reply) != ERROR_SUCCESS)
        return nullptr;
    return handle_from_reply(manager->connection, reply, HandleKind::Service);
}

extern "C" SC_HANDLE CreateServiceA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPCSTR lpDisplayName,
                                    DWORD dwDesiredAccess, DWORD dwServiceType, DWORD dwStartType,
                                    DWORD dwErrorControl, LPCSTR lpBinaryPathName, LPCSTR lpLoadOrderGroup,
                                    LPDWORD lpdwTagId, LPCSTR lpDependencies, LPCSTR lpServiceStartName,
                                    LPCSTR /*lpPassword*/) {
    auto manager = handle_of(hSCManager, HandleKind::Manager);
    if (!manager)
        return nullptr;
    // When both are missing, the name is the one reported.
    if (!lpServiceName || !lpBinaryPathName) {
        SetLastError(!lpServiceName ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    proto::ScmCall call;
    auto* create = call.mutable_create_service();
    create->set_manager(manager->id);
    create->set_name(lpServiceName);
    // A null text is sent as an empty one, since a std::string cannot be made from null. This
    // differs from ChangeServiceConfigA, where null leaves the field out of the message.
    create->set_display_name(lpDisplayName ? lpDisplayName : "");
    create->set_access(dwDesiredAccess);
    create->set_wants_tag(lpdwTagId != nullptr);
    auto* config = create->mutable_config();
    config->set_service_type(dwServiceType);
    config->set_start_type(dwStartType);
    config->set_error_control(dwErrorControl);
    config->set_binary_path(lpBinaryPathName);
    config->set_load_order_group(lpLoadOrderGroup ? lpLoadOrderGroup : "");
    for (const auto& dependency : split_multi_string(lpDependencies))
        config->add_dependencies(dependency);
    config->set_start_name(lpServiceStartName ? lpServiceStartName : "");
    proto::ScmReply reply;
    if (call_scm(*manager->connection, call, reply) != ERROR_SUCCESS)
        return nullptr;
    // Reached only on success, so a failed creation leaves the caller's tag as it was.
    if (lpdwTagId)
        *lpdwTagId = reply.handle().tag();
    return handle_from_reply(manager->connection, reply, HandleKind::Service);
}

// The handle is looked up and not taken, so it remains open here and the caller still has to close
// it.
extern "C" BOOL DeleteService(SC_HANDLE hService) {
    auto service = handle_of(hService, HandleKind::Service);
    if (!service)
        return FALSE;
    proto::ScmCall call;
    call.mutable_delete_service()->set_handle(service->id);
    proto::ScmReply reply;
    return call_scm(*service->connection, call, reply) == ERROR_SUCCESS;
}

extern "C" BOOL CloseServiceHandle(SC_HANDLE hSCObject) {
    auto handle = take_handle(hSCObject);
    if (!handle)
        return fail(ERROR_INVALID_HANDLE);
    // Service handles are closed by close_service_handle; the rest of this function is for manager
    // handles only.
    if (handle->kind == HandleKind::Service)
        return close_service_handle(hSCObject, *handle);
    // Comes before the call and does not depend on its result, so what is kept for this manager is
    // dropped even if the daemon cannot be reached.
    forget_manager(hSCObject);
    proto::ScmCall call;
    call.mutable_close_handle()->set_handle(handle->id);
    proto::ScmReply reply;
    return call_scm(*handle->connection, call, reply) == ERROR_SUCCESS;
}

namespace {

// Both lookups answer in characters: the length without the terminator, and 122 when it does not fit.
BOOL lookup_name(SC_HANDLE hSCManager, LPCSTR name, LPSTR buffer, LPDWORD lpcchBuffer,
                 bool want_display_name) {
    auto manager = handle_of(hSCManager, HandleKind::Manager);
    if (!manager)
        return FALSE;
    if (!name || !lpcchBuffer)
        return fail(ERROR_INVALID_PARAMETER);
    proto::ScmCall call;
    // Only the chosen branch runs, so just one request is set in the call. Both requests must be
    // of the same message type for the shared setters below.
    auto* lookup = want_display_name ? call.mutable_display_name() : call.mutable_key_name();
    lookup->set_manager(manager->id);
    lookup->set_name(name);
    proto::ScmReply reply;
    if (call_scm(*manager->connection, call, reply) != ERROR_SUCCESS)
        return FALSE;
    const std::string& found = reply.name().name();
    // A zero inside the name would make the caller's text end sooner than the length reported with
    // it.
    if (found.find('\0') != std::string::npos)
        return fail(RPC_X_BAD_STUB_DATA);
    // The size passed in counts the terminator, the length given back does not. A name of 5
    // characters needs room for 6: with 5 the call fails and reports 5, so the caller must add one
    // before trying again.
    if (!buffer || *lpcchBuffer <= found.size()) {
        *lpcchBuffer = static_cast<DWORD>(found.size());
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, found.c_str(), found.size() + 1);
    *lpcchBuffer = static_cast<DWORD>(found.size());
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace

extern "C" BOOL GetServiceDisplayNameA(SC_HANDLE hSCManager, LPCSTR lpServiceName, LPSTR lpDisplayName,
                                       LPDWORD lpcchBuffer) {
    return lookup_name(hSCManager, lpServiceName, lpDisplayName, lpcchBuffer, true);
}

// The two texts change places against GetServiceDisplayNameA: here the display name is what is
// looked up, and lpServiceName is the buffer that is filled.
extern "C" BOOL GetServiceKeyNameA(SC_HANDLE hSCManager, LPCSTR lpDisplayName, LPSTR lpServiceName,
                                   LPDWORD lpcchBuffer) {
    return lookup_name(hSCManager, lpDisplayName, lpServiceName, lpcchBuffer, false);
}
