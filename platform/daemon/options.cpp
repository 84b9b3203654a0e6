#include "daemon/options.h"

#include "core/instance.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <filesystem>

namespace ntsys::daemon {

bool parse_options(int argc, char** argv, Options& options, int& exit_code) {
    CLI::App app{"ntsysd: the service control manager, event log service and registry of one computer",
                 "ntsysd"};
    app.footer("Exit codes: 0 done (or, with --stop, no daemon was running), 1 the daemon could not start or "
               "stop, 2 bad usage.");
    app.add_option("--root", options.root,
                   "Instance root folder (default: $NTSYS_ROOT, else the per-user root)");
    app.add_option("--computer-name", options.computer_name, "Computer name of this instance");
    app.add_option("--admin-group", options.admin_group, "Group whose members are administrators");
    app.add_option("--max-clients", options.max_clients, "Clients served at once (default 1024)")
        ->check(CLI::Range(size_t(2), size_t(65536)));
    auto* daemonize = app.add_flag("--daemonize", options.daemonize, "Detach and run in the background");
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
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help is done; every other word that does not fit is a usage error, as for the tools.
        exit_code = app.exit(error) == 0 ? 0 : 2;
        return false;
    }
    if (options.root.empty())
        options.root = instance::root_from_environment();
    // The daemon leaves its working folder, so a relative root is made absolute first.
    if (!options.root.empty() && options.root[0] != '/')
        options.root = std::filesystem::absolute(options.root).lexically_normal().string();
    while (options.root.size() > 1 && options.root.back() == '/')
        options.root.pop_back();
    return true;
}

} // namespace ntsys::daemon
