// The client library's link to a daemon: one connection per process and computer, calls answered in
// order, one at a time. Every subsystem's functions go through here.
#pragma once

#include "client/remote_shell.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/frame.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace ntsys::client {

class Connection {
  public:
    // Connects to the daemon of a root and greets it; fails with RPC_S_SERVER_UNAVAILABLE when none
    // answers, or when the root's run folder is another user's to write into.
    static ErrorOr<std::shared_ptr<Connection>> open(const std::string& root);
    // Greets another computer's daemon over the stream of its remote shell. Without a greeting
    // within the timeout the shell is ended, and the error is what its failure means. Each later
    // call must be answered within its limit (call_limit), else the connection is dropped.
    static ErrorOr<std::shared_ptr<Connection>> open_remote(Fd stream, ShellProcess shell, int timeout_ms,
                                                            std::chrono::milliseconds call_timeout);

    // Sends the call and waits for its reply. The result is the reply's error, or RPC_S_CALL_FAILED
    // when the daemon went away or, on another computer, did not answer within the call's limit;
    // the connection is then broken (its shell ended) and the next open makes a new one.
    // In a forked child the parent's connection gives ERROR_INVALID_HANDLE: handles are not inherited.
    DWORD call(proto::Call& call, proto::Reply& reply);

    const std::string& computer_name() const;
    bool caller_is_admin() const;
    // True once the stream failed, or when the daemon closed its end while the connection was idle.
    bool broken() const;
    // True once a call went unanswered past its limit: the computer is there but does not answer,
    // so a caller does not try a new connection at once (it would wait once more).
    bool timed_out() const;
    // True when the daemon answers a greeting within the time; else the connection is broken.
    bool answers_within(int timeout_ms);
    // Counts the calls on this connection that may have changed something on its computer (every
    // call but the registry's and the service manager's reads), so that what was read through it
    // can tell it is old.
    std::uint64_t changes() const { return m_changes.load(); }
    // Closes the stream and waits a moment for its shell to end, as dropping the connection would,
    // but lets go of no memory. For its last holder; the connection is broken afterwards.
    void close();

  private:
    explicit Connection(Fd fd) : m_fd(std::move(fd)), m_owner(::getpid()) {}
    bool greet(Deadline deadline);
    // Marks the connection broken and ends its shell (m_mutex held): nothing more comes on it.
    void drop();
    // When a call sent now must have been answered; no limit on a local connection.
    Deadline deadline_of(const proto::Call& call) const;
    // Sends the greeting without waiting for its reply; false when it could not be sent.
    bool send_greeting();
    // Reads the greeting's reply if it is still to come (m_mutex held); false when the daemon did
    // not greet, and the connection is then broken.
    bool settle_greeting(Deadline deadline = no_deadline) const;

    mutable std::mutex m_mutex; // One call at a time on the stream.
    ShellProcess m_shell;       // The remote shell carrying the stream; ended after it closes.
    Fd m_fd;                    // The socket to the daemon.
    const pid_t m_owner;        // The process that made it; a forked child shares the socket.
    std::chrono::milliseconds m_call_timeout{0}; // Each call's limit on another computer; 0 for none.
    std::uint64_t m_next_serial = 1;             // Serial of the next call.
    std::atomic<std::uint64_t> m_changes{0};     // Calls sent that may have changed something.
    mutable bool m_broken = false;               // Set when the stream failed; nothing more is sent on it.
    bool m_timed_out = false;                    // A call went unanswered past its limit.
    mutable bool m_greeting_pending = false;     // The greeting is sent and its reply not yet read.
    mutable bool m_greeting_failed = false;      // The daemon did not greet: it counts as unavailable.
    mutable std::string m_computer_name;         // The daemon's computer name, from its greeting.
    mutable bool m_caller_is_admin = false; // Whether the daemon counts this process as an administrator.
};

// How many round trips this process's connections have made (calls, greetings, liveness checks).
std::uint64_t round_trips();

// The connection to this process's instance ($NTSYS_ROOT or the per-user default root). The
// default root's daemon is started when none answers. A connection whose daemon has gone, or made
// for another root than NTSYS_ROOT names now, is replaced; handles made on it are then invalid.
ErrorOr<std::shared_ptr<Connection>> local_connection();

// The connection for a server name as the API takes it: null, empty, or this computer's own name
// (with or without the leading "\\", in any case) is the local computer; any other name is reached
// through the remote shell (remote_connection).
ErrorOr<std::shared_ptr<Connection>> connection_for(const char* server_name);

// The computer name of a server name: without its leading "\\", empty for null.
std::string computer_part(const char* server_name);

// True when a server name names the local computer.
bool is_local_computer(const char* server_name, const Connection& local);

} // namespace ntsys::client
