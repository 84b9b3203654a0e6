#include "daemon/client_connection.h"

#include "core/frame.h"
#include "core/log.h"
#include "daemon/com_folder.h"

#include <ntsys/winerror.h>

namespace ntsys::daemon {

constexpr std::uint32_t protocol_version = 1;

Connection::Connection(int fd, const Caller& caller, Subsystems& subsystems, FrameAllowance* allowance)
    : m_fd(fd), m_allowance(allowance), m_caller(caller), m_subsystems(subsystems) {
    m_registry = m_subsystems.registry().open_session(m_caller);
    m_eventlog = m_subsystems.eventlog().open_session(m_caller);
    m_scm = m_subsystems.scm().open_session(m_caller);
    m_sync = m_subsystems.mutexes().open_session(m_caller);
}

Connection::~Connection() = default;

void Connection::run() {
    for (;;) {
        auto bytes = read_frame_bytes(m_fd, m_allowance);
        if (bytes.is_error()) {
            if (!bytes.error().is_errno(EPIPE) && !bytes.error().is_errno(ECONNRESET))
                did_misbehave(bytes.error().to_string());
            return;
        }
        proto::ClientMessage message;
        if (!message.ParseFromString(bytes.value())) {
            did_misbehave("a frame that is no message");
            return;
        }
        if (handle_message(message) == Outcome::Close)
            return;
    }
}

Connection::Outcome Connection::handle_message(const proto::ClientMessage& message) {
    if (message.has_notice())
        return message.notice().has_goodbye() ? Outcome::Close : Outcome::KeepGoing;
    if (!message.has_call()) {
        did_misbehave("a message that is neither call nor notice");
        return Outcome::Close;
    }
    proto::Reply reply;
    answer(message.call(), reply);
    reply.set_serial(message.call().serial());
    if (auto written = write_frame(m_fd, reply); written.is_error())
        return Outcome::Close;
    return Outcome::KeepGoing;
}

void Connection::answer(const proto::Call& call, proto::Reply& reply) {
    DWORD error = ERROR_SUCCESS;
    switch (call.body_case()) {
    case proto::Call::kHello: {
        auto* hello = reply.mutable_hello();
        hello->set_protocol_version(protocol_version);
        hello->set_computer_name(m_subsystems.registry().computer_name());
        hello->set_caller_is_admin(m_caller.is_admin());
        hello->set_daemon_pid(static_cast<std::uint32_t>(::getpid()));
        break;
    }
    case proto::Call::kRegistry:
        error = m_registry->handle(call.registry(), *reply.mutable_registry());
        break;
    case proto::Call::kEventlog:
        error = m_eventlog->handle(call.eventlog(), *reply.mutable_eventlog());
        break;
    case proto::Call::kScm:
        error = m_scm->handle(call.scm(), *reply.mutable_scm());
        break;
    case proto::Call::kSync:
        error = m_sync->handle(call.sync(), *reply.mutable_sync());
        break;
    case proto::Call::kNetwork:
        error = answer_network(call.network(), *reply.mutable_network());
        break;
    case proto::Call::kComFolder:
        reply.mutable_com_folder();
        error = make_caller_com_folder();
        break;
    case proto::Call::BODY_NOT_SET:
        error = ERROR_INVALID_FUNCTION;
        break;
    }
    reply.set_error(error);
}

// Anyone may ask: the computers answered on the open network, to every listener there.
DWORD Connection::answer_network(const proto::NetworkCall& call, proto::NetworkReply& reply) {
    if (!call.has_found_computers())
        return ERROR_INVALID_FUNCTION;
    auto* found = reply.mutable_found_computers();
    for (const auto& computer : m_subsystems.found_computers()) {
        auto* entry = found->add_computers();
        entry->set_name(computer.name);
        entry->set_host(computer.host);
        entry->set_port(computer.port);
    }
    return ERROR_SUCCESS;
}

DWORD Connection::make_caller_com_folder() {
    auto made = make_com_folder(m_subsystems.options().root, m_caller);
    if (made.is_error()) {
        log::limited_warning("com folder", made.error().to_string());
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

void Connection::did_misbehave(const std::string& why) {
    log::limited_warning("misbehaving client", "dropping client pid " + std::to_string(m_caller.pid) +
                                                   " uid " + std::to_string(m_caller.uid) + ": " + why);
}

} // namespace ntsys::daemon
