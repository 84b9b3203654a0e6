#include "connection.h"

#include "daemon_starter.h"
#include "frame.h"
#include "instance.h"
#include "system.h"

#include <ntsys/winerror.h>

#include <poll.h>
#include <pthread.h>
#include <strings.h>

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

} // namespace

std::shared_ptr<Connection> Connection::open(const std::string& root, DWORD& error) {
    auto fd = instance::connect_to_daemon(root);
    if (fd.is_error()) {
        error = RPC_S_SERVER_UNAVAILABLE;
        return nullptr;
    }
    std::shared_ptr<Connection> connection(new Connection(fd.release_value()));
    proto::Call call;
    call.mutable_hello()->set_protocol_version(1);
    proto::Reply reply;
    if (connection->call(call, reply) != ERROR_SUCCESS || !reply.has_hello()) {
        error = RPC_S_SERVER_UNAVAILABLE;
        return nullptr;
    }
    connection->m_computer_name = reply.hello().computer_name();
    connection->m_caller_is_admin = reply.hello().caller_is_admin();
    error = ERROR_SUCCESS;
    return connection;
}

DWORD Connection::call(proto::Call& call, proto::Reply& reply) {
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return RPC_S_CALL_FAILED;
    call.set_serial(m_next_serial++);
    proto::ClientMessage message;
    *message.mutable_call() = call;
    if (write_frame(m_fd.get(), message).is_error() || read_frame(m_fd.get(), reply).is_error() ||
        reply.serial() != call.serial()) {
        m_broken = true;
        return RPC_S_CALL_FAILED;
    }
    return reply.error();
}

bool Connection::broken() const {
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return true;
    // Between calls nothing may arrive, so a readable or hung-up socket means the daemon has gone.
    pollfd idle{m_fd.get(), POLLIN, 0};
    return ::poll(&idle, 1, 0) != 0;
}

std::shared_ptr<Connection> local_connection(DWORD& error) {
    std::lock_guard lock(g_local_mutex);
    std::string root = instance::root_from_environment();
    if (g_local && root == g_local_root && !g_local->broken()) {
        error = ERROR_SUCCESS;
        return g_local;
    }
    g_local_root = root;
    g_local = Connection::open(root, error);
    if (!g_local && instance::is_default_root(root) && start_daemon(root) == ERROR_SUCCESS)
        g_local = Connection::open(root, error);
    return g_local;
}

bool is_local_computer(const char* server_name, const Connection& local) {
    if (!server_name || !*server_name)
        return true;
    std::string name = server_name;
    if (name.rfind("\\\\", 0) == 0)
        name = name.substr(2);
    return name.empty() || ::strcasecmp(name.c_str(), local.computer_name().c_str()) == 0;
}

std::shared_ptr<Connection> connection_for(const char* server_name, DWORD& error) {
    auto local = local_connection(error);
    if (!local)
        return nullptr;
    if (is_local_computer(server_name, *local))
        return local;
    error = RPC_S_SERVER_UNAVAILABLE;
    return nullptr;
}

} // namespace ntsys::client
