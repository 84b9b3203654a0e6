/*
 * Builds protocol messages by hand and moves them over one blocking socket. The call() overloads
 * go through exchange(), which writes a frame and reads the next one; send_only() and receive()
 * split these halves. Serials of replies are not compared, so a reply still due from send_only()
 * must be received before the next call().
 */
#include "testing/raw_client.h"

#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"

#include <ntsys/scm.h>
#include <ntsys/winerror.h>

#include <fcntl.h>
#include <poll.h>

namespace ntsys::testing {

RawClient::RawClient(const std::string& root) {
    auto fd = system::unix_connect(instance::socket_path(root));
    if (!fd.is_error())
        m_fd = fd.release_value();
}

// The serial goes up before use, so the first call carries 1.
DWORD RawClient::exchange(proto::ClientMessage& message, proto::Reply& answer) {
    message.mutable_call()->set_serial(++m_serial);
    if (write_frame(m_fd.get(), message).is_error() || read_frame(m_fd.get(), answer).is_error())
        return RPC_S_CALL_FAILED;
    return answer.error();
}

DWORD RawClient::call(const proto::ScmCall& body, proto::ScmReply* reply) {
    proto::ClientMessage message;
    *message.mutable_call()->mutable_scm() = body;
    proto::Reply answer;
    DWORD error = exchange(message, answer);
    if (reply)
        *reply = answer.scm();
    return error;
}

DWORD RawClient::call(const proto::EventLogCall& body, proto::EventLogReply* reply) {
    proto::ClientMessage message;
    *message.mutable_call()->mutable_eventlog() = body;
    proto::Reply answer;
    DWORD error = exchange(message, answer);
    if (reply)
        *reply = answer.eventlog();
    return error;
}

bool RawClient::send_only(const proto::EventLogCall& body) {
    proto::ClientMessage message;
    message.mutable_call()->set_serial(++m_serial);
    *message.mutable_call()->mutable_eventlog() = body;
    // Non-blocking for this one write, so a full socket fails it instead of stalling the test; the
    // old flags return because the other methods expect to block.
    int flags = ::fcntl(m_fd.get(), F_GETFL);
    ::fcntl(m_fd.get(), F_SETFL, flags | O_NONBLOCK);
    bool sent = !write_frame(m_fd.get(), message).is_error();
    ::fcntl(m_fd.get(), F_SETFL, flags);
    return sent;
}

DWORD RawClient::receive(proto::EventLogReply* reply, std::chrono::milliseconds within) {
    pollfd ready{m_fd.get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(within.count())) != 1)
        return WAIT_TIMEOUT;
    proto::Reply answer;
    // The time is counted anew once data has begun to arrive: with 200 ms the whole call may take
    // nearly 400.
    if (read_frame(m_fd.get(), answer, std::chrono::steady_clock::now() + within).is_error())
        return RPC_S_CALL_FAILED;
    if (reply)
        *reply = answer.eventlog();
    return answer.error();
}

bool RawClient::has_reply() const {
    pollfd ready{m_fd.get(), POLLIN, 0};
    // A closed connection also makes poll return 1, so true does not promise a readable frame.
    return ::poll(&ready, 1, 0) == 1;
}

// 0 stands for failure, whether the daemon refused or the connection was lost.
std::uint64_t RawClient::open_manager() {
    proto::ScmCall body;
    body.mutable_open_manager()->set_access(SC_MANAGER_ALL_ACCESS);
    proto::ScmReply reply;
    return call(body, &reply) == ERROR_SUCCESS ? reply.handle().handle() : 0;
}

std::uint64_t RawClient::register_source(const std::string& name) {
    proto::EventLogCall body;
    body.mutable_register_source()->set_source(name);
    proto::EventLogReply reply;
    return call(body, &reply) == ERROR_SUCCESS ? reply.handle().handle() : 0;
}

} // namespace ntsys::testing
