// One raw connection to a test daemon, speaking the protocol without the API's checks, as a
// misbehaving client would.
#pragma once

#include "core/fd.h"
#include "proto/ntsys.pb.h"

#include <ntsys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace ntsys::testing {

class RawClient {
  public:
    explicit RawClient(const std::string& root);

    // Each sends one call and gives the reply's error, or RPC_S_CALL_FAILED when the daemon dropped
    // the connection.
    DWORD call(const proto::ScmCall& body, proto::ScmReply* reply = nullptr);
    DWORD call(const proto::EventLogCall& body, proto::EventLogReply* reply = nullptr);

    // Sends the call without reading its reply and without waiting for room in the socket; false
    // when the socket took not all of it.
    bool send_only(const proto::EventLogCall& body);
    // Reads the reply of a call sent with send_only, waiting at most the time: its error, or
    // RPC_S_CALL_FAILED when none came; WAIT_TIMEOUT when nothing has arrived within it.
    DWORD receive(proto::EventLogReply* reply, std::chrono::milliseconds within);
    // Whether a reply has begun to arrive (or the daemon closed the connection).
    bool has_reply() const;

    // A manager handle with full access, or 0.
    std::uint64_t open_manager();
    // An event source handle, or 0.
    std::uint64_t register_source(const std::string& name);

  private:
    // Sends the message with the next serial; the reply's error, or RPC_S_CALL_FAILED.
    DWORD exchange(proto::ClientMessage& message, proto::Reply& answer);

    Fd m_fd;                    // The socket to the daemon.
    std::uint64_t m_serial = 0; // Serial of the last call.
};

} // namespace ntsys::testing
