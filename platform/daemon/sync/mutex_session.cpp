/*
 * Turns one connection's sync calls into calls on the shared MutexService, with this session and
 * the thread number from the call as the owner. Two collections matter: m_handles maps the
 * client's handles to mutexes, and m_taken keeps a reference to each mutex a thread here has
 * acquired. They change independently, so closing a handle does not release its mutex; the
 * destructor abandons whatever is still in m_taken.
 */
#include "daemon/sync/mutex_session.h"

#include "daemon/base/handle_ids.h"

#include <ntsys/synch.h>

namespace ntsys::daemon {

namespace {

// Far more than any program keeps open; a client past it is leaking handles.

} // namespace

MutexSession::~MutexSession() {
    // A mutex that another session owns by now is left alone, because abandon checks the owner
    // against this.
    for (const auto& mutex : m_taken)
        m_service.abandon(*mutex, this);
}

DWORD MutexSession::handle(const proto::SyncCall& call, proto::SyncReply& reply) {
    using Body = proto::SyncCall;
    switch (call.body_case()) {
    case Body::kCreateMutex:
        return win32_code_of(create(call.create_mutex(), *reply.mutable_create_mutex()));
    case Body::kWait:
        return win32_code_of(wait(call.wait(), *reply.mutable_wait()));
    case Body::kReleaseMutex:
        reply.mutable_release_mutex();
        return win32_code_of(release(call.release_mutex()));
    case Body::kCloseHandle:
        reply.mutable_close_handle();
        return win32_code_of(close(call.close_handle()));
    case Body::BODY_NOT_SET:
        break;
    }
    return ERROR_INVALID_FUNCTION;
}

ErrorOr<std::shared_ptr<SharedMutex>> MutexSession::mutex_of(std::uint64_t handle) const {
    const std::shared_ptr<SharedMutex>* found = m_handles.find(handle);
    if (!found)
        return m_handles.invalid();
    return *found;
}

ErrorOr<void> MutexSession::create(const proto::CreateMutexCall& call, proto::CreateMutexReply& reply) {
    // As many may be owned as open: an owned one that was closed still counts.
    if (m_taken.size() >= handle_caps::mutexes)
        return Error::from_win32(ERROR_NOT_ENOUGH_MEMORY, "too many owned mutexes");
    // Checked before the service makes or takes anything, so a full handle table does not leave
    // behind a mutex owned without a handle.
    TRY(m_handles.room());
    std::optional<std::string_view> name;
    if (call.named())
        name = call.name();
    auto opened = TRY(m_service.create(m_caller, name, call.initial_owner(), {this, call.thread()}));
    // Only a newly made mutex starts out owned; one that existed has to be acquired through wait.
    if (call.initial_owner() && !opened.existed)
        m_taken.insert(opened.mutex);
    reply.set_handle(TRY(m_handles.add(opened.mutex)));
    reply.set_existed(opened.existed);
    return {};
}

ErrorOr<void> MutexSession::wait(const proto::WaitMutexCall& call, proto::WaitMutexReply& reply) {
    auto mutex = TRY(mutex_of(call.handle()));
    WaitResult result =
        m_service.wait(*mutex, {this, call.thread()}, std::chrono::milliseconds(call.timeout_ms()));
    // An abandoned mutex is acquired too. Repeated waits by its owner add nothing, since this is a
    // set and the service keeps the count.
    if (result != WaitResult::TimedOut)
        m_taken.insert(mutex);
    reply.set_result(result == WaitResult::Acquired    ? WAIT_OBJECT_0
                     : result == WaitResult::Abandoned ? WAIT_ABANDONED
                                                       : WAIT_TIMEOUT);
    return {};
}

ErrorOr<void> MutexSession::release(const proto::ReleaseMutexCall& call) {
    auto mutex = TRY(mutex_of(call.handle()));
    // True only for the last level: after two waits, the first release returns false and the mutex
    // stays in m_taken.
    if (TRY(m_service.release(*mutex, {this, call.thread()})))
        m_taken.erase(mutex);
    return {};
}

ErrorOr<void> MutexSession::close(const proto::CloseSyncHandleCall& call) {
    // Drops the handle alone. If a thread here still owns the mutex, m_taken keeps it alive, and
    // its name can be opened again.
    TRY(m_handles.take(call.handle()));
    return {};
}

} // namespace ntsys::daemon
