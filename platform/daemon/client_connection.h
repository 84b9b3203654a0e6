// One client of the daemon: reads its calls, answers them in order, and owns its handles through
// one session per subsystem. When the client goes, the sessions and so the handles go with it.
#pragma once

#include "core/frame.h"
#include "daemon/base/caller.h"
#include "daemon/subsystems.h"
#include "proto/ntsys.pb.h"

#include <memory>

namespace ntsys::daemon {

class Connection {
  public:
    // The socket stays owned by the caller, who closes it after run() returns. Unfinished frames
    // count against the allowance when one is given (the caller's user's, shared by their clients).
    Connection(int fd, const Caller& caller, Subsystems& subsystems, FrameAllowance* allowance);
    ~Connection();

    // Serves the client until it closes its end, misbehaves, or the daemon shuts the socket.
    void run();

  private:
    enum class Outcome { KeepGoing, Close };
    Outcome handle_message(const proto::ClientMessage& message);
    void answer(const proto::Call& call, proto::Reply& reply);
    DWORD answer_network(const proto::NetworkCall& call, proto::NetworkReply& reply);
    DWORD make_caller_com_folder();
    void did_misbehave(const std::string& why);

    int m_fd;                                    // The client's socket.
    FrameAllowance* m_allowance;                 // Bounds this client's unfinished frames, or null.
    Caller m_caller;                             // Who the client is.
    Subsystems& m_subsystems;                    // The daemon's subsystems.
    std::unique_ptr<RegistrySession> m_registry; // This client's registry handles.
    std::unique_ptr<EventLogSession> m_eventlog; // This client's event log handles.
    std::unique_ptr<ScmSession> m_scm;           // This client's service handles.
    std::unique_ptr<MutexSession> m_sync;        // This client's mutex handles and what it holds.
};

} // namespace ntsys::daemon
