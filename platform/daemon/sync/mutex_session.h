// One connection's mutex handles. When the connection closes, its handles close and every mutex
// one of its threads holds is released as abandoned, so the next waiter learns of it.
#pragma once

#include "core/error.h"
#include "daemon/base/caller.h"
#include "daemon/base/session_handles.h"
#include "daemon/sync/mutex_service.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <cstdint>
#include <memory>
#include <set>
#include <unordered_map>

namespace ntsys::daemon {

class MutexSession {
  public:
    MutexSession(MutexService& service, const Caller& caller) : m_service(service), m_caller(caller) {}
    ~MutexSession();
    MutexSession(const MutexSession&) = delete;
    MutexSession& operator=(const MutexSession&) = delete;

    // Carries out one call; the result is the Win32 code of the reply.
    DWORD handle(const proto::SyncCall& call, proto::SyncReply& reply);

  private:
    ErrorOr<std::shared_ptr<SharedMutex>> mutex_of(std::uint64_t handle) const;
    ErrorOr<void> create(const proto::CreateMutexCall& call, proto::CreateMutexReply& reply);
    ErrorOr<void> wait(const proto::WaitMutexCall& call, proto::WaitMutexReply& reply);
    ErrorOr<void> release(const proto::ReleaseMutexCall& call);
    ErrorOr<void> close(const proto::CloseSyncHandleCall& call);

    MutexService& m_service; // The computer's mutexes.
    Caller m_caller;         // Who this connection belongs to.
    SessionHandles<std::shared_ptr<SharedMutex>> m_handles{handle_caps::mutexes, "mutex handle"}; // By id.
    std::set<std::shared_ptr<SharedMutex>> m_taken; // Held by a thread here (another may hold it too).
};

} // namespace ntsys::daemon
