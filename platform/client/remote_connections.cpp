#include "client/remote_connections.h"

#include "client/fork_safe_mutex.h"
#include "client/idle_connections.h"
#include "client/remote_target.h"

#include <ntsys/winerror.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>

namespace ntsys::client {

namespace {

// How long a kept connection may take to answer before it counts as dead and a new one is made.
constexpr int reuse_answer_ms = 1000;

// Handles share a connection only when it was made by the same user with the same arguments: the
// same host (in any letter case), port, user, root and program there, and the same shell and
// settings here (the call limit among them).
std::string slot_key(const RemoteSettings& settings, RemoteTarget target) {
    std::transform(target.host.begin(), target.host.end(), target.host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string key = std::to_string(::getuid()) + ':' + std::to_string(::geteuid()) + ':' +
                      std::to_string(settings.call_timeout_s);
    for (const std::string& argument : remote_shell_arguments(settings, target))
        key += '\0' + argument;
    return key;
}

// Starts the remote shell and greets the daemon at its other end.
ErrorOr<std::shared_ptr<Connection>> new_connection(const std::string& name, const RemoteSettings& settings,
                                                    const RemoteTarget& target) {
    Fd stream;
    ShellProcess shell;
    if (DWORD error = start_remote_shell(remote_shell_arguments(settings, target), stream, shell);
        error != ERROR_SUCCESS)
        return Error::from_win32(error, "start the remote shell to " + name);
    return Connection::open_remote(std::move(stream), std::move(shell),
                                   static_cast<int>(settings.connect_timeout_s) * 1000,
                                   std::chrono::seconds(settings.call_timeout_s));
}

// How a computer is reached, as last read from this computer's registry: a burst of opens (a tool
// or console acting on many computers) reads it once, not a dozen calls to the daemon an open.
struct Way {
    bool reachable = false;
    RemoteTarget target;
    RemoteSettings settings;
    std::weak_ptr<Connection> read_through; // The local connection it was read through.
    std::uint64_t changes = 0;              // Its count of changes before the reading.
    std::chrono::steady_clock::time_point read_at;
};

// Fresh for a moment, and while this process has sent its daemon no change since: a change made
// here (a mapping or setting written through the API) is seen by the very next open, another
// process's within the moment.
constexpr std::chrono::seconds way_freshness{1};

ForkSafeMutex g_ways_mutex;
std::map<std::string, Way> g_ways;

Way way_to(const std::string& name) {
    auto local = local_connection();
    auto now = std::chrono::steady_clock::now();
    if (!local.is_error()) {
        std::lock_guard lock(g_ways_mutex);
        auto found = g_ways.find(name);
        if (found != g_ways.end() && found->second.read_through.lock() == local.value() &&
            found->second.changes == local.value()->changes() && now - found->second.read_at < way_freshness)
            return found->second;
    }
    Way way;
    if (!local.is_error()) {
        way.read_through = local.value();
        way.changes = local.value()->changes();
    }
    way.read_at = now;
    way.reachable = read_remote_target(name, way.target);
    if (way.reachable)
        way.settings = read_remote_settings();
    if (!local.is_error()) {
        std::lock_guard lock(g_ways_mutex);
        // Bounded by the names asked for; an old entry goes when the map grows past a fleet's size.
        if (g_ways.size() >= 4096)
            g_ways.clear();
        g_ways[name] = way;
    }
    return way;
}

} // namespace

ErrorOr<std::shared_ptr<Connection>> remote_connection(const std::string& name) {
    note_shell_message({});
    Way way = way_to(name);
    if (!way.reachable)
        return Error::from_win32(ERROR_BAD_NETPATH, "no computer " + name + " to reach");
    const RemoteTarget& target = way.target;
    const RemoteSettings& settings = way.settings;
    int timeout_ms = static_cast<int>(settings.connect_timeout_s) * 1000;
    auto slot = connection_slot(slot_key(settings, target));
    auto connecting = lock_slot(*slot);
    if (auto reused = reuse_connection(slot, std::min(timeout_ms, reuse_answer_ms)))
        return reused;
    return keep_connection(slot, TRY(new_connection(name, settings, target)));
}

ErrorOr<std::shared_ptr<Connection>> own_remote_connection(const std::string& name) {
    RemoteTarget target;
    if (!read_remote_target(name, target))
        return Error::from_win32(ERROR_BAD_NETPATH, "no computer " + name + " to reach");
    return new_connection(name, read_remote_settings(), target);
}

} // namespace ntsys::client
