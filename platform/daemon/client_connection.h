// One client of the daemon, served from the event loop: reads its frames as they arrive, carries
// out one call at a time (on the loop, in the loop's event log batch, parked until what it waits for
// happens, or on the pool) and answers in order, and owns its handles through one session per subsystem. When
// the client goes, the sessions and so the handles go with it.
#pragma once

#include "core/fd.h"
#include "core/frame.h"
#include "daemon/base/caller.h"
#include "daemon/base/event_loop.h"
#include "daemon/memory_budget.h"
#include "daemon/subsystems.h"
#include "proto/ntsys.pb.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace ntsys::daemon {

class EventLogBatch;
class WorkPool;
class Connection;

// What every connection is served with; the server's.
struct Serving {
    EventLoop& loop;               // Runs every connection's handlers.
    WorkPool& pool;                // Carries out the calls that may wait.
    EventLogBatch& eventlog_batch; // Gathers the event log writes of a round.
    Subsystems& subsystems;        // The daemon's subsystems.
    // A connection waits for memory of its user's share; called again through retry_reading().
    std::function<void(const std::shared_ptr<Connection>&)> wait_for_memory;
    // The connection has ended and its last call has returned; the server lets it go.
    std::function<void(Connection&)> ended;
};

class Connection : public std::enable_shared_from_this<Connection> {
  public:
    // The account is the caller's user's share of memory, null for an administrator.
    Connection(Fd fd, const Caller& caller, Serving& serving, std::shared_ptr<MemoryAccount> account);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Registers with the loop; on the loop's thread, as everything below.
    ErrorOr<void> start();
    // Ends the connection: at once, or when its call in progress returns.
    void close();
    // Tries again to read a frame that waited for memory.
    void retry_reading();
    // Whether it holds memory (a frame arriving, replies not taken) and made no progress since then.
    bool stalled_since(EventLoop::Clock::time_point since) const;
    const Caller& caller() const { return m_caller; }

  private:
    enum class Outcome { KeepGoing, Close };
    void on_ready(std::uint32_t events);
    // Reads what has arrived of the current frame, and carries it out once whole.
    Outcome read_frame();
    Outcome read_header();
    Outcome read_body();
    // Takes what the whole frame's parse holds beyond its length; KeepGoing while it waits.
    std::optional<Outcome> admit_parse();
    Outcome carry_out(std::shared_ptr<proto::ClientMessage> message);
    void carry_out_on_pool(std::shared_ptr<proto::ClientMessage> message);
    void carry_out_in_batch(const proto::Call& call);
    // A log watch waits parked, holding no thread, until a commit moves the log or its time is up.
    void park_watch(const proto::WatchLogCall& call);
    void watch_answered(const proto::WatchLogReply& moved);
    void watch_deadline();
    // Lets go of the parked watch's timer and its place in the user's count.
    void end_watch();
    // A call carried out off the loop has its reply; on the loop's thread.
    void call_returned(proto::Reply& reply);
    Outcome send_reply(proto::Reply& reply);
    // Sends what the socket takes; false when the client is gone.
    bool flush();
    void count_out();
    void update_events();
    void end();
    void did_misbehave(const std::string& why);
    void answer(const proto::Call& call, proto::Reply& reply, RegistrySession::From from);
    DWORD answer_network(const proto::NetworkCall& call, proto::NetworkReply& reply);
    DWORD make_caller_com_folder();
    void give_back(size_t& held);

    Fd m_fd;                                      // The client's socket, non-blocking.
    Caller m_caller;                              // Who the client is.
    Serving& m_serving;                           // The loop, the pool and the subsystems.
    std::shared_ptr<MemoryAccount> m_account;     // The user's share of memory, or null.
    EventLoop::Watch m_watch;                     // The socket's registration with the loop.
    std::uint32_t m_events = 0;                   // The events m_watch waits for.
    unsigned char m_header[4] = {};               // The length of the frame arriving.
    size_t m_header_read = 0;                     // Bytes of m_header read.
    std::uint32_t m_body_size = 0;                // The length, once m_header is whole.
    std::string m_body;                           // The frame's bytes, grown as they arrive.
    size_t m_body_read = 0;                       // Bytes of m_body read.
    size_t m_frame_held = 0;                      // Memory taken for the frame arriving and its message.
    size_t m_call_held = 0;                       // Memory taken for the message being carried out.
    bool m_frame_admitted = false;                // The frame arriving has its memory.
    std::optional<size_t> m_parse_extra;          // What its parse holds beyond that, once it is whole.
    bool m_parse_admitted = false;                // That is taken too.
    std::uint64_t m_serial = 0;                   // The serial of the call being carried out.
    bool m_busy = false;                          // A call is carried out off the loop.
    bool m_parked = false;                        // The call off the loop is a parked watch.
    bool m_watch_counted = false;                 // It counts against the user's parked watches.
    std::uint64_t m_watch_timer = 0;              // Answers it at its deadline, or 0.
    bool m_waiting_for_memory = false;            // Reading waits for the user's share to have room.
    bool m_read_closed = false;                   // The client sends no more; replies still go out.
    bool m_ended = false;                         // Closed; the server lets it go once not busy.
    std::string m_out;                            // Reply frames not yet sent, from m_out_sent on.
    size_t m_out_sent = 0;                        // Bytes of m_out sent.
    size_t m_out_held = 0;                        // Memory taken for the replies' buffer.
    EventLoop::Clock::time_point m_last_progress; // When bytes last came in or went out.
    std::unique_ptr<RegistrySession> m_registry;  // This client's registry handles.
    std::unique_ptr<EventLogSession> m_eventlog;  // This client's event log handles.
    std::unique_ptr<ScmSession> m_scm;            // This client's service handles.
    std::unique_ptr<MutexSession> m_sync;         // This client's mutex handles and what it holds.
};

} // namespace ntsys::daemon
