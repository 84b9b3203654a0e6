// CreateMutexA and its companions: handles in this process's table, the mutexes in the daemon.
#include "client/daemon_connection.h"
#include "client/handle_table.h"
#include "client/subsystem_call.h"
#include "sync/local_events.h"

#include <ntsys/kernel.h>
#include <ntsys/synch.h>

#include <chrono>
#include <thread>

#include <unistd.h>

using namespace ntsys;

namespace {

enum class SyncKind { Mutex };
using SyncHandle = client::RemoteHandle<SyncKind>;

// Values start well above the small integers that uninitialised handles tend to hold.
client::HandleTable<SyncKind> g_handles(0x5a10000);

std::uint64_t thread_id() {
    return static_cast<std::uint64_t>(::gettid());
}

DWORD call_sync(client::Connection& connection, proto::SyncCall& body, proto::SyncReply& reply) {
    return client::call_subsystem(connection, std::move(body), reply);
}

DWORD create(const proto::SyncCall& body, SyncHandle& made, bool& existed) {
    auto connection = client::local_connection();
    if (connection.is_error())
        return connection.error().win32_code();
    made.connection = connection.release_value();
    proto::SyncCall call = body;
    proto::SyncReply reply;
    DWORD error = call_sync(*made.connection, call, reply);
    made.id = reply.create_mutex().handle();
    existed = reply.create_mutex().existed();
    return error;
}

BOOL fail_with(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Sends a call about one handle; TRUE on success, otherwise FALSE with the last error. A connection
// that has gone counts as success where that is what the call was for.
BOOL call_about(const SyncHandle& handle, proto::SyncCall& call, DWORD also_fine = ERROR_SUCCESS) {
    proto::SyncReply reply;
    DWORD error = call_sync(*handle.connection, call, reply);
    return error == ERROR_SUCCESS || error == also_fine ? TRUE : fail_with(error);
}

} // namespace

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
    proto::SyncCall call;
    auto* body = call.mutable_create_mutex();
    body->set_named(lpName != nullptr);
    if (lpName)
        body->set_name(lpName);
    body->set_initial_owner(bInitialOwner != FALSE);
    body->set_thread(thread_id());
    SyncHandle made{nullptr, 0, SyncKind::Mutex};
    bool existed = false;
    DWORD error = create(call, made, existed);
    // A daemon that restarted since the last call left a broken connection; nothing is held yet.
    if (error == RPC_S_CALL_FAILED && !(made.connection && made.connection->timed_out()))
        error = create(call, made, existed);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    HANDLE handle = reinterpret_cast<HANDLE>(g_handles.add(std::move(made)));
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

extern "C" DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
    if (sync::is_local_event(hHandle))
        return sync::wait_local_event(hHandle, dwMilliseconds);
    auto found = g_handles.find(reinterpret_cast<std::uintptr_t>(hHandle), SyncKind::Mutex);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(dwMilliseconds);
    // The daemon waits a short while per call; asking again between two lets the process's other
    // threads use the connection meanwhile.
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        DWORD slice =
            dwMilliseconds == INFINITE ? INFINITE : static_cast<DWORD>(std::max<long long>(left, 0));
        proto::SyncCall call;
        auto* wait = call.mutable_wait();
        wait->set_handle(found->id);
        wait->set_thread(thread_id());
        wait->set_timeout_ms(slice);
        proto::SyncReply reply;
        if (DWORD error = call_sync(*found->connection, call, reply); error != ERROR_SUCCESS) {
            SetLastError(error);
            return WAIT_FAILED;
        }
        DWORD result = reply.wait().result();
        // Outside input when the mutex is another computer's: only the three answers a wait has.
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED && result != WAIT_TIMEOUT) {
            SetLastError(RPC_X_BAD_STUB_DATA);
            return WAIT_FAILED;
        }
        if (result != WAIT_TIMEOUT || (dwMilliseconds != INFINITE && Clock::now() >= deadline))
            return result;
        std::this_thread::yield();
    }
}

extern "C" BOOL ReleaseMutex(HANDLE hMutex) {
    auto found = g_handles.find(reinterpret_cast<std::uintptr_t>(hMutex), SyncKind::Mutex);
    if (!found)
        return fail_with(ERROR_INVALID_HANDLE);
    proto::SyncCall call;
    call.mutable_release_mutex()->set_handle(found->id);
    call.mutable_release_mutex()->set_thread(thread_id());
    return call_about(*found, call);
}

extern "C" BOOL CloseHandle(HANDLE hObject) {
    if (sync::close_local_event(hObject))
        return TRUE;
    auto taken = g_handles.take(reinterpret_cast<std::uintptr_t>(hObject), SyncKind::Mutex);
    if (!taken)
        return fail_with(ERROR_INVALID_HANDLE);
    proto::SyncCall call;
    call.mutable_close_handle()->set_handle(taken->id);
    // A connection that has gone took its handles with it.
    return call_about(*taken, call, RPC_S_CALL_FAILED);
}
