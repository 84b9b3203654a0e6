#include "remote_connections.h"

#include "remote_target.h"

#include <ntsys/winerror.h>

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <map>

namespace ntsys::client {

namespace {

struct Computer {
    std::mutex connecting;                // One connection attempt at a time for this computer.
    std::weak_ptr<Connection> connection; // Held by the handles; gone with the last of them.
};

std::mutex g_computers_mutex;
std::map<std::string, std::shared_ptr<Computer>> g_computers; // By upper-case name.

void prepare_fork() {
    g_computers_mutex.lock();
}
void parent_after_fork() {
    g_computers_mutex.unlock();
}
// A forked child makes its own connections; its parent's shells are not its own.
void child_after_fork() {
    g_computers.clear();
    g_computers_mutex.unlock();
}

[[maybe_unused]] const int g_fork_handlers =
    pthread_atfork(prepare_fork, parent_after_fork, child_after_fork);

std::shared_ptr<Computer> computer_entry(const std::string& name) {
    std::string key = name;
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    std::lock_guard lock(g_computers_mutex);
    auto& entry = g_computers[key];
    if (!entry)
        entry = std::make_shared<Computer>();
    return entry;
}

std::shared_ptr<Connection> connect(const std::string& name, DWORD& error) {
    RemoteTarget target;
    if (!read_remote_target(name, target)) {
        error = ERROR_BAD_NETPATH;
        return nullptr;
    }
    RemoteSettings settings = read_remote_settings();
    Fd stream;
    ShellProcess shell;
    error = start_remote_shell(remote_shell_arguments(settings, target), stream, shell);
    if (error != ERROR_SUCCESS)
        return nullptr;
    return Connection::open_remote(std::move(stream), std::move(shell),
                                   static_cast<int>(settings.connect_timeout_s) * 1000, error);
}

} // namespace

std::shared_ptr<Connection> remote_connection(const std::string& name, DWORD& error) {
    auto computer = computer_entry(name);
    std::lock_guard lock(computer->connecting);
    auto connection = computer->connection.lock();
    if (connection && !connection->broken()) {
        error = ERROR_SUCCESS;
        return connection;
    }
    connection = connect(name, error);
    computer->connection = connection;
    return connection;
}

} // namespace ntsys::client
