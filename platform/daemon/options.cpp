/*
 * Turns the command line into an Options with CLI11. Options are bound to fields, so one that is
 * not given leaves the field's default in place. A bad word or a value out of range makes the
 * parse throw, and parse_options() then returns false with the exit code for main(). After a good
 * parse the root is filled in when missing, made absolute and stripped of trailing slashes.
 */
#include "daemon/options.h"

#include "core/instance.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>

namespace ntsys::daemon {

namespace {

// The table of limits, one option a row; the defaults are client_limits.h's.
void add_limit_options(CLI::App& app, Limits& limits) {
    app.add_option("--max-clients", limits.connections, "Clients served at once (default 4096)")
        ->check(CLI::Range(size_t(2), size_t(1) << 20));
    app.add_option("--max-clients-per-user", limits.connections_per_user,
                   "Clients of one ordinary user (default 64)")
        ->check(CLI::Range(size_t(1), size_t(1) << 20));
    app.add_option("--max-clients-per-process", limits.connections_per_process,
                   "Clients of one process (default 256)")
        ->check(CLI::Range(size_t(1), size_t(1) << 20));
    app.add_option("--admin-reserve", limits.admin_reserve,
                   "Clients kept for administrators' new processes (default 32)")
        ->check(CLI::Range(size_t(0), size_t(1) << 20));
    // The range is 1 MiB (1 << 20) to 1 TiB (1 << 40). The size_t matters: a 32-bit int cannot be
    // shifted by 40.
    app.add_option("--user-memory", limits.memory_per_user,
                   "Bytes one ordinary user's requests and unsent replies may hold (default 32 MiB)")
        ->check(CLI::Range(size_t(1) << 20, size_t(1) << 40));
    app.add_option("--ordinary-memory", limits.memory_ordinary,
                   "Bytes all ordinary users' requests and unsent replies may hold (default 128 MiB)")
        ->check(CLI::Range(size_t(1) << 20, size_t(1) << 40));
    // The field is a duration, so the value is read as a long and converted in the callback, which
    // runs only when the option is given. The range is a tenth of a second to one hour.
    app.add_option_function<long>(
           "--stall-timeout", [&limits](long ms) { limits.stall = std::chrono::milliseconds(ms); },
           "Milliseconds after which a client holding memory without progress is dropped (default 30000)")
        ->check(CLI::Range(100L, 3600000L));
    app.add_option("--max-watches-per-user", limits.watches_per_user,
                   "Log watches one ordinary user may have waiting at once (default 32)")
        ->check(CLI::Range(size_t(0), size_t(1) << 20));
    app.add_option("--pool-threads", limits.pool_threads, "Threads for calls that may wait (default 16)")
        ->check(CLI::Range(size_t(1), size_t(1024)));
    app.add_option("--loop-threads", limits.loop_threads, "Event loops serving the clients (default 4)")
        ->check(CLI::Range(size_t(1), size_t(64)));
}

} // namespace

bool parse_options(int argc, char** argv, Options& options, int& exit_code) {
    CLI::App app{"ntsysd: the service control manager, event log service and registry of one computer",
                 "ntsysd"};
    app.footer("Exit codes: 0 done (or, with --stop, no daemon was running), 1 the daemon could not start or "
               "stop, 2 bad usage.");
    app.add_option("--root", options.root,
                   "Instance root folder (default: $NTSYS_ROOT, else the per-user root)");
    app.add_option("--computer-name", options.computer_name, "Computer name of this instance");
    app.add_option("--admin-group", options.admin_group, "Group whose members are administrators");
    add_limit_options(app, options.limits);
    auto* daemonize = app.add_flag("--daemonize", options.daemonize, "Detach and run in the background");
    // Descriptors 0 to 2 are the standard streams, so the lowest accepted is 3. needs() makes the
    // option without --daemonize a usage error.
    app.add_option("--ready-fd", options.ready_fd,
                   "With --daemonize: return at once, and write one byte on this inherited pipe once "
                   "the daemon answers")
        ->check(CLI::Range(3, 1023))
        ->needs(daemonize);
    app.add_flag("--stop", options.stop,
                 "Stop the running daemon of the root, and so its services; waits until it has gone");
    app.add_flag("--stdio-bridge", options.stdio_bridge,
                 "Relay standard input and output to the running daemon of the root");
    try {
        // Asking for help throws too: app.exit() prints the text and returns 0. For an error it
        // prints the message and returns a code of CLI11's own, which is replaced by 2 to keep
        // what the footer promises.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help is done; every other word that does not fit is a usage error, as for the tools.
        exit_code = app.exit(error) == 0 ? 0 : 2;
        return false;
    }
    // A root given on the command line wins over the environment. If the root is still empty after
    // this, the steps below leave it empty.
    if (options.root.empty())
        options.root = instance::root_from_environment();
    // The daemon leaves its working folder, so a relative root is made absolute first.
    if (!options.root.empty() && options.root[0] != '/')
        options.root = std::filesystem::absolute(options.root).lexically_normal().string();
    // Normalizing keeps a trailing slash, so this runs last: "nt/" given in /srv becomes
    // "/srv/nt/" and then "/srv/nt". The size check keeps a root of "/" from becoming empty.
    while (options.root.size() > 1 && options.root.back() == '/')
        options.root.pop_back();
    return true;
}

} // namespace ntsys::daemon
