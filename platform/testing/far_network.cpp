#include "far_network.h"

#include "test_instance.h"
#include "two_computers.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace ntsys::testing {

namespace {

bool run(const std::vector<std::string>& arguments) {
    return run_program(arguments[0], {arguments.begin() + 1, arguments.end()}).exit_code == 0;
}

// This machine's user list with a shell and a home for `nobody`, as the far computer's own.
bool write_far_users(const std::string& path) {
    std::ifstream ours("/etc/passwd");
    std::ofstream theirs(path);
    for (std::string line; std::getline(ours, line);)
        theirs << (line.rfind("nobody:", 0) == 0 ? "nobody:x:65534:65534:nobody:/:/bin/sh" : line) << "\n";
    return static_cast<bool>(theirs);
}

} // namespace

std::string far_network_skip_reason() {
    if (::geteuid() != 0)
        return "needs root to make network namespaces";
    if (::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh", X_OK) != 0)
        return "needs openssh-server and openssh-client";
    if (::access("/usr/sbin/ip", X_OK) != 0)
        return "needs iproute2";
    if (::access("/usr/bin/unshare", X_OK) != 0 || ::access("/usr/bin/mount", X_OK) != 0)
        return "needs util-linux";
    return {};
}

FarNamespace::FarNamespace() {
    // Each test process gets a /30 of its own, so tests running side by side never meet.
    int pid = static_cast<int>(::getpid());
    std::string prefix =
        "10." + std::to_string(200 + (pid / 16384) % 50) + "." + std::to_string((pid / 64) % 256) + ".";
    int base = (pid % 64) * 4;
    m_name = "ntsys-far-" + std::to_string(::getpid());
    m_host_end = "ntf" + std::to_string(::getpid() % 100000) + "h";
    m_far_end = "ntf" + std::to_string(::getpid() % 100000) + "f";
    m_local_address = prefix + std::to_string(base + 1);
    m_far_address = prefix + std::to_string(base + 2);
    m_ready = run({"/usr/sbin/ip", "netns", "add", m_name}) &&
              run({"/usr/sbin/ip", "link", "add", m_host_end, "type", "veth", "peer", "name", m_far_end}) &&
              run({"/usr/sbin/ip", "link", "set", m_far_end, "netns", m_name}) &&
              run({"/usr/sbin/ip", "addr", "add", m_local_address + "/30", "dev", m_host_end}) &&
              run({"/usr/sbin/ip", "link", "set", m_host_end, "up"}) &&
              run({"/usr/sbin/ip", "-n", m_name, "addr", "add", m_far_address + "/30", "dev", m_far_end}) &&
              run({"/usr/sbin/ip", "-n", m_name, "link", "set", m_far_end, "up"}) &&
              run({"/usr/sbin/ip", "-n", m_name, "link", "set", "lo", "up"});
}

FarNamespace::~FarNamespace() {
    // sshd's session processes outlive its listener; nothing of the far computer may stay.
    auto pids = run_program("/usr/sbin/ip", {"netns", "pids", m_name});
    std::istringstream listed(pids.output);
    for (pid_t pid = 0; listed >> pid;)
        ::kill(pid, SIGKILL);
    run({"/usr/sbin/ip", "link", "del", m_host_end});
    run({"/usr/sbin/ip", "netns", "del", m_name});
}

bool FarNamespace::take_down() {
    return run({"/usr/sbin/ip", "-n", m_name, "link", "set", m_far_end, "down"});
}

FarSshd::FarSshd(const FarNamespace& space, const std::string& folder) {
    m_ready = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/host_key"}) &&
              run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/client_key"}) &&
              run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/stranger_key"}) &&
              run({"/bin/cp", folder + "/client_key.pub", folder + "/authorized_keys"}) &&
              write_far_users(folder + "/passwd");
    // sshd reads the authorised keys as the user logging in; the private keys stay 0600.
    ::chmod(folder.c_str(), 0755);
    std::ofstream(folder + "/sshd_config") << "ListenAddress " << space.far_address() << "\n"
                                           << "HostKey " << folder << "/host_key\n"
                                           << "AuthorizedKeysFile " << folder << "/authorized_keys\n"
                                           << "PidFile " << folder << "/sshd.pid\n"
                                           << "PermitRootLogin prohibit-password\n"
                                           << "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                                           << "StrictModes no\nUsePAM no\n";
    // The host key as the calling computer knows it.
    std::ifstream public_key(folder + "/host_key.pub");
    std::string type, key;
    public_key >> type >> key;
    std::ofstream(folder + "/known_hosts") << space.far_address() << " " << type << " " << key << "\n";
    if (::access("/run/sshd", F_OK) != 0)
        ::mkdir("/run/sshd", 0755);
    // The user list is mounted in a mount namespace of sshd's own, gone with it.
    std::vector<std::string> arguments = {
        "/usr/sbin/ip",
        "netns",
        "exec",
        space.name(),
        "/usr/bin/unshare",
        "--mount",
        "/bin/sh",
        "-c",
        "/usr/bin/mount --bind \"$1\" /etc/passwd && exec /usr/sbin/sshd -D -e -f \"$2\"",
        "sh",
        folder + "/passwd",
        folder + "/sshd_config"};
    m_pid = ::fork();
    if (m_pid == 0) {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::string log = folder + "/sshd.log";
        std::freopen(log.c_str(), "w", stderr);
        ::execv(argv[0], argv.data());
        std::_Exit(127);
    }
    // Ready once it listens: a connect to the port from inside the namespace.
    m_ready = m_ready && wait_until(
                             [&] {
                                 return run({"/usr/sbin/ip", "netns", "exec", space.name(), "/bin/bash", "-c",
                                             "exec 3<>/dev/tcp/" + space.far_address() + "/22"});
                             },
                             std::chrono::seconds(10));
}

FarSshd::~FarSshd() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
}

void write_client_config(const std::string& folder, const std::string& key) {
    std::ofstream(folder + "/ssh_config") << "IdentityFile " << folder << "/" << key << "\n"
                                          << "IdentitiesOnly yes\n"
                                          << "UserKnownHostsFile " << folder << "/known_hosts\n"
                                          << "GlobalKnownHostsFile /dev/null\n";
}

FarNetwork::FarNetwork(const std::string& folder, const std::string& user) : m_folder(folder) {
    m_problem = far_network_skip_reason();
    m_skipped = !m_problem.empty();
    if (m_skipped)
        return;
    m_space = std::make_unique<FarNamespace>();
    if (!m_space->ready()) {
        m_problem = "network namespaces cannot be made here";
        m_skipped = true;
        return;
    }
    ::mkdir(m_folder.c_str(), 0700);
    m_sshd = std::make_unique<FarSshd>(*m_space, m_folder);
    if (!m_sshd->ready()) {
        m_problem = "sshd did not listen; see " + m_folder + "/sshd.log";
        return;
    }
    write_client_config(m_folder, "client_key");
    if (!TwoComputers::set_setting("RemoteShell", "/usr/bin/ssh") ||
        !TwoComputers::set_setting("RemoteShellConfig", m_folder + "/ssh_config") ||
        !TwoComputers::map_value(TwoComputers::remote_name, "Host", m_space->far_address()) ||
        !TwoComputers::map_value(TwoComputers::remote_name, "User", user))
        m_problem = "the local registry did not take the settings";
}

FarNetwork::~FarNetwork() = default;

} // namespace ntsys::testing
