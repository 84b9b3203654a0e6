/*
 * Parses the command line, then stops a running daemon, bridges standard input and output, or runs
 * the daemon. With both flags given, --stop wins.
 */
#include "daemon/daemon_main.h"
#include "daemon/options.h"
#include "daemon/stop_daemon.h"

int main(int argc, char** argv) {
    ntsys::daemon::Options options;
    int exit_code = 0;
    if (!ntsys::daemon::parse_options(argc, argv, options, exit_code))
        return exit_code;
    if (options.stop)
        return ntsys::daemon::stop_daemon(options);
    if (options.stdio_bridge)
        return ntsys::daemon::run_stdio_bridge(options);
    return ntsys::daemon::run_daemon(options);
}
