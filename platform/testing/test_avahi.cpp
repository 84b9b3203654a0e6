/*
 * Runs a private D-Bus daemon and an avahi-daemon on it as background programs, each from a
 * configuration written into the test's folder just before. TestAvahi holds its TestBus as a
 * member, built ahead of the constructor's body, so the bus has already been waited for when
 * avahi-daemon is launched with that socket as its system bus address. Readiness is settled once,
 * in the constructors: by the socket file appearing for the bus, and by a line in the captured log
 * for Avahi.
 */
#include "testing/test_avahi.h"

#include "testing/test_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace ntsys::testing {

namespace {

// A bus or an Avahi of one of many computers started at once on a busy machine may take long.
constexpr auto start_deadline = std::chrono::seconds(30);

constexpr const char* bus_program = "/usr/bin/dbus-daemon";
constexpr const char* avahi_program = "/usr/sbin/avahi-daemon";

} // namespace

std::string bus_skip_reason() {
    return ::access(bus_program, X_OK) == 0 ? std::string() : "needs dbus-daemon";
}

std::string avahi_skip_reason() {
    if (std::string reason = bus_skip_reason(); !reason.empty())
        return reason;
    if (::access(avahi_program, X_OK) != 0)
        return "needs avahi-daemon";
    // A bind mount needs an existing folder to cover, so this one must be there although its
    // content is hidden from the test's daemon.
    if (::access("/etc/avahi/services", F_OK) != 0)
        return "needs /etc/avahi/services to put the test's own service files over";
    if (::access("/usr/bin/unshare", X_OK) != 0)
        return "needs unshare (util-linux) for avahi-daemon's own /run";
    return {};
}

TestBus::TestBus(const std::string& socket, const std::string& folder) {
    // Anyone on this bus may own and call anything: it is the test's, and only root reaches it.
    std::string config = folder + "/bus.conf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the daemon reads it.
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n  <type>system</type>\n  <listen>unix:path="
        << socket
        << "</listen>\n  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
           "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
           "  </policy>\n</busconfig>\n";
    // With --nofork the bus stays in the process started here, so m_program stands for the daemon
    // itself.
    m_program = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{bus_program, "--nofork", "--nopidfile", "--config-file=" + config},
        folder + "/bus.log");
    m_ready = m_program->started() &&
              wait_until([&] { return ::access(socket.c_str(), F_OK) == 0; }, start_deadline);
}

TestAvahi::TestAvahi(const NetworkNamespace& space, const std::string& device, const std::string& host_name,
                     const std::string& bus_socket, const std::string& folder,
                     const std::vector<Service>& services)
    : m_folder(folder), m_bus(bus_socket, folder) {
    // Its own service files, in place of the machine's.
    std::string service_folder = folder + "/avahi-services";
    ::mkdir(service_folder.c_str(), 0755);
    // Files are named by index (0.service, 1.service), so two services with the same name do not
    // overwrite each other.
    for (std::size_t i = 0; i < services.size(); ++i) {
        std::ofstream(service_folder + "/" + std::to_string(i) + ".service")
            << "<?xml version=\"1.0\" standalone='no'?>\n<!DOCTYPE service-group SYSTEM "
               "\"avahi-service.dtd\">\n"
            << "<service-group><name>" << services[i].name << "</name><service><type>" << services[i].type
            << "</type><port>" << services[i].port << "</port></service></service-group>\n";
    }
    std::string config = folder + "/avahi-daemon.conf";
    std::ofstream(config) << "[server]\nhost-name=" << host_name
                          << "\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=" << device
                          << "\nenable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                             "[publish]\npublish-workstation=no\npublish-hinfo=no\n";
    // Its pid file and socket are fixed under /run: each computer gets a /run of its own.
    auto arguments = space.exec_prefix();
    // The private mount namespace keeps both mounts out of the machine's own /run and /etc. The &&
    // chain starts Avahi only when both mounts worked, and exec puts it in the shell's place, so
    // no shell stays between it and m_program.
    arguments.insert(arguments.end(),
                     {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                      "mount -t tmpfs tmpfs /run && mount --bind " + service_folder +
                          " /etc/avahi/services && exec " + std::string(avahi_program) + " -f " + config +
                          " --no-drop-root --no-chroot --no-rlimits"});
    m_program = std::make_unique<BackgroundProgram>(
        arguments, folder + "/avahi.log",
        std::vector<std::string>{"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus_socket});
    // One that ended is not waited for.
    m_ready =
        m_bus.ready() && m_program->started() &&
        wait_until(
            [&] {
                // An early exit makes this true as well, so the running() check after the wait is
                // what tells a completed start from a daemon that gave up.
                return !m_program->running() || log().find("Server startup complete") != std::string::npos;
            },
            start_deadline) &&
        m_program->running();
}

std::string TestAvahi::log() const {
    return read_text_file(m_folder + "/avahi.log");
}

} // namespace ntsys::testing
