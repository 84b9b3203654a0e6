#include "client/daemon_connection.h"

#include "client/call_limit.h"
#include "client/daemon_starter.h"
#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"

#include <ntsys/winerror.h>

#include "client/remote_connections.h"

#include <poll.h>
#include <pthread.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>

namespace ntsys::client {

namespace {

std::mutex g_local_mutex;
std::shared_ptr<Connection> g_local;
std::string g_local_root; // The root g_local was made for; NTSYS_ROOT may change in between.

void prepare_fork() {
    g_local_mutex.lock();
}
void parent_after_fork() {
    g_local_mutex.unlock();
}
// A forked child must not talk on its parent's stream; it makes its own connection when it needs one.
void child_after_fork() {
    g_local.reset();
    g_local_mutex.unlock();
}

[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(prepare_fork, parent_after_fork, child_after_fork);

std::atomic<std::uint64_t> g_round_trips{0};

bool registry_only_reads(const proto::RegistryCall& call) {
    switch (call.body_case()) {
    case proto::RegistryCall::kOpenKey:
    case proto::RegistryCall::kCloseKey:
    case proto::RegistryCall::kQueryValue:
    case proto::RegistryCall::kEnumKey:
    case proto::RegistryCall::kEnumValue:
    case proto::RegistryCall::kEnumValues:
        return true;
    default:
        return false;
    }
}

// The calls that only read; anything else may change what was read before.
bool only_reads(const proto::Call& call) {
    if (call.has_registry())
        return registry_only_reads(call.registry());
    if (!call.has_scm())
        return call.has_hello() || call.has_network();
    switch (call.scm().body_case()) {
    case proto::ScmCall::kOpenManager:
    case proto::ScmCall::kOpenService:
    case proto::ScmCall::kQueryStatus:
    case proto::ScmCall::kQueryConfig:
    case proto::ScmCall::kEnumServices:
    case proto::ScmCall::kDisplayName:
    case proto::ScmCall::kKeyName:
    case proto::ScmCall::kCloseHandle:
    case proto::ScmCall::kEnumDependents:
    case proto::ScmCall::kQueryConfig2:
    case proto::ScmCall::kWaitStatus:
    case proto::ScmCall::kPreviewOpens:
        return true;
    default:
        return false;
    }
}

} // namespace

std::uint64_t round_trips() {
    return g_round_trips.load();
}

ErrorOr<std::shared_ptr<Connection>> Connection::open(const std::string& root) {
    auto fd = instance::connect_to_daemon(root);
    if (fd.is_error())
        return Error::from_win32(RPC_S_SERVER_UNAVAILABLE, fd.error().to_string());
    std::shared_ptr<Connection> connection(new Connection(fd.release_value()));
    // The greeting's reply is read with the first call's, so a local call costs one round trip.
    if (!connection->send_greeting())
        return Error::from_win32(RPC_S_SERVER_UNAVAILABLE, "greet the daemon of " + root);
    return connection;
}

ErrorOr<std::shared_ptr<Connection>> Connection::open_remote(Fd stream, ShellProcess shell, int timeout_ms,
                                                             std::chrono::milliseconds call_timeout) {
    std::shared_ptr<Connection> connection(new Connection(std::move(stream)));
    connection->m_shell = std::move(shell);
    connection->m_call_timeout = call_timeout;
    if (!connection->greet(std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms))) {
        connection->m_shell.kill();
        std::string errors = connection->m_shell.errors();
        DWORD error = shell_failure_error(errors);
        note_shell_message(std::move(errors));
        return Error::from_win32(error, "greet a daemon through the remote shell");
    }
    return connection;
}

void Connection::drop() {
    m_broken = true;
    m_fd.reset();
    m_shell.kill();
}

Deadline Connection::deadline_of(const proto::Call& call) const {
    if (m_call_timeout.count() == 0)
        return no_deadline;
    return std::chrono::steady_clock::now() + call_limit(call, m_call_timeout);
}

bool Connection::answers_within(int timeout_ms) {
    if (::getpid() != m_owner)
        return false;
    std::lock_guard lock(m_mutex);
    if (!settle_greeting() || m_broken)
        return false;
    proto::ClientMessage message;
    message.mutable_call()->set_serial(m_next_serial++);
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    proto::Reply reply;
    ++g_round_trips;
    // A late answer would be read as the next call's: an unanswered stream is not used again, and
    // a shell that cannot carry a greeting is of no more use: it is not waited for.
    if (write_frame(m_fd.get(), message, deadline).is_error() ||
        read_frame(m_fd.get(), reply, deadline).is_error() || reply.serial() != message.call().serial() ||
        reply.error() != ERROR_SUCCESS)
        drop();
    return !m_broken;
}

void Connection::close() {
    {
        std::lock_guard lock(m_mutex);
        m_broken = true;
        m_fd.reset();
    }
    ShellProcess ending = std::move(m_shell); // Waited for here, once its stream is closed.
}

bool Connection::greet(Deadline deadline) {
    std::lock_guard lock(m_mutex);
    ++g_round_trips;
    return send_greeting() && settle_greeting(deadline);
}

bool Connection::send_greeting() {
    proto::ClientMessage message;
    message.mutable_call()->set_serial(m_next_serial++);
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    m_greeting_pending = !write_frame(m_fd.get(), message).is_error();
    return m_greeting_pending;
}

bool Connection::settle_greeting(Deadline deadline) const {
    if (!m_greeting_pending)
        return !m_greeting_failed;
    // A forked child never reads from its parent's stream.
    if (::getpid() != m_owner)
        return false;
    m_greeting_pending = false;
    proto::Reply reply;
    if (read_frame(m_fd.get(), reply, deadline).is_error() || reply.serial() != 1 ||
        reply.error() != ERROR_SUCCESS || !reply.has_hello()) {
        m_greeting_failed = true;
        m_broken = true;
        return false;
    }
    m_computer_name = reply.hello().computer_name();
    m_caller_is_admin = reply.hello().caller_is_admin();
    return true;
}

// A forked child neither reads its parent's stream nor waits for its lock: it sees what was settled.
const std::string& Connection::computer_name() const {
    if (::getpid() == m_owner) {
        std::lock_guard lock(m_mutex);
        settle_greeting();
    }
    return m_computer_name;
}

bool Connection::caller_is_admin() const {
    if (::getpid() == m_owner) {
        std::lock_guard lock(m_mutex);
        settle_greeting();
    }
    return m_caller_is_admin;
}

DWORD Connection::call(proto::Call& call, proto::Reply& reply) {
    // Before the lock: in a forked child it may be held for good by a thread the child does not have.
    if (::getpid() != m_owner)
        return ERROR_INVALID_HANDLE;
    std::lock_guard lock(m_mutex);
    if (m_greeting_failed)
        return RPC_S_SERVER_UNAVAILABLE;
    if (m_broken)
        return RPC_S_CALL_FAILED;
    call.set_serial(m_next_serial++);
    ++g_round_trips;
    // Counted before it is sent: a reader that took the count before its own call then sees it move.
    if (!only_reads(call))
        ++m_changes;
    proto::ClientMessage message;
    *message.mutable_call() = call;
    Deadline deadline = deadline_of(call);
    auto written = write_frame(m_fd.get(), message, deadline);
    // A daemon that never greeted is unavailable, as if the connection had not been made.
    if (!settle_greeting(deadline))
        return RPC_S_SERVER_UNAVAILABLE;
    ErrorOr<void> answered = written;
    if (!written.is_error())
        answered = read_frame(m_fd.get(), reply, deadline);
    // A far daemon past the limit may still answer later: the stream is out of step for good.
    if (answered.is_error() || reply.serial() != call.serial()) {
        m_timed_out = answered.is_error() && answered.error().is_errno(ETIMEDOUT);
        if (m_call_timeout.count() != 0)
            drop();
        m_broken = true;
        return RPC_S_CALL_FAILED;
    }
    return reply.error();
}

bool Connection::timed_out() const {
    std::lock_guard lock(m_mutex);
    return m_timed_out;
}

bool Connection::broken() const {
    // A forked child's parent's stream is not the child's to use.
    if (::getpid() != m_owner)
        return true;
    std::lock_guard lock(m_mutex);
    if (!settle_greeting() || m_broken)
        return true;
    // Between calls nothing may arrive, so a readable or hung-up socket means the daemon has gone.
    pollfd idle{m_fd.get(), POLLIN, 0};
    return ::poll(&idle, 1, 0) != 0;
}

ErrorOr<std::shared_ptr<Connection>> local_connection() {
    std::lock_guard lock(g_local_mutex);
    std::string root = instance::root_from_environment();
    if (g_local && root == g_local_root && !g_local->broken())
        return g_local;
    g_local_root = root;
    g_local.reset();
    auto opened = Connection::open(root);
    if (opened.is_error() && instance::is_default_root(root) && start_daemon(root) == ERROR_SUCCESS)
        opened = Connection::open(root);
    g_local = TRY(std::move(opened));
    return g_local;
}

std::string computer_part(const char* server_name) {
    std::string name = server_name ? server_name : "";
    if (name.rfind("\\\\", 0) == 0)
        name = name.substr(2);
    return name;
}

bool is_local_computer(const char* server_name, const Connection& local) {
    std::string name = computer_part(server_name);
    return name.empty() || ::strcasecmp(name.c_str(), local.computer_name().c_str()) == 0;
}

ErrorOr<std::shared_ptr<Connection>> connection_for(const char* server_name) {
    auto local = TRY(local_connection());
    if (is_local_computer(server_name, *local))
        return local;
    return remote_connection(computer_part(server_name));
}

} // namespace ntsys::client
