#include "testing/far_network.h"

#include "testing/test_instance.h"
#include "testing/two_computers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <vector>

namespace ntsys::testing {

namespace {

// One of many sshd started at once on a busy machine may take long to listen.
constexpr auto listen_deadline = std::chrono::seconds(30);

// The first word is the program's path and the rest its arguments, so the list must not be empty.
// Success means exit code 0.
bool run(const std::vector<std::string>& arguments) {
    return run_program(arguments[0], {arguments.begin() + 1, arguments.end()}).exit_code == 0;
}

// This machine's user list as the far computer's own, where `nobody` has a shell and a home, and
// root's shell is a plain /bin/sh that reads none of this machine's start-up files.
bool write_far_users(const std::string& path) {
    std::ifstream ours("/etc/passwd");
    std::ofstream theirs(path);
    for (std::string line; std::getline(ours, line);) {
        // Both matches are tied to the start of the line, so a name that merely contains "root" is
        // left alone. For root the text up to the last colon stays and the shell after it is
        // replaced: "root:x:0:0:root:/root:/bin/bash" ends in ":/root:/bin/sh".
        if (line.rfind("nobody:", 0) == 0)
            line = "nobody:x:65534:65534:nobody:/:/bin/sh";
        else if (line.rfind("root:", 0) == 0)
            line = line.substr(0, line.rfind(':') + 1) + "/bin/sh";
        theirs << line << "\n";
    }
    return static_cast<bool>(theirs);
}

} // namespace

std::string far_network_skip_reason() {
    // The first need that is not met is the one reported; an empty string means every check
    // passed.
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

// Each test process gets a /30 of its own, so tests running side by side never meet.
FarNamespace::FarNamespace() : m_space("far"), m_link("", m_space.name(), 0) {}

FarSshd::FarSshd(const FarNamespace& space, const std::string& folder)
    : FarSshd(space.space(), space.far_address(), folder) {}

FarSshd::FarSshd(const NetworkNamespace& space, const std::string& address, const std::string& folder,
                 unsigned port, const std::string& known_as) {
    m_ready = run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/host_key"}) &&
              run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/client_key"}) &&
              run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/stranger_key"}) &&
              run({"/bin/cp", folder + "/client_key.pub", folder + "/authorized_keys"}) &&
              write_far_users(folder + "/passwd");
    // sshd reads the authorised keys as the user logging in; the private keys stay 0600.
    ::chmod(folder.c_str(), 0755);
    std::ofstream(folder + "/sshd_config") << "ListenAddress " << address << ":" << port << "\n"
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
    std::ofstream(folder + "/known_hosts")
        << (known_as.empty() ? address : known_as) << " " << type << " " << key << "\n";
    if (::access("/run/sshd", F_OK) != 0)
        ::mkdir("/run/sshd", 0755);
    // The user list is mounted in a mount namespace of sshd's own, gone with it.
    std::vector<std::string> arguments = space.exec_prefix();
    arguments.insert(arguments.end(),
                     {"/usr/bin/unshare", "--mount", "/bin/sh", "-c",
                      "/usr/bin/mount --bind \"$1\" /etc/passwd && exec /usr/sbin/sshd -D -e -f \"$2\"", "sh",
                      folder + "/passwd", folder + "/sshd_config"});
    m_program = std::make_unique<BackgroundProgram>(arguments, folder + "/sshd.log");
    // Ready once it listens: a connect to the port from inside the namespace.
    std::vector<std::string> probe = space.exec_prefix();
    probe.insert(probe.end(),
                 {"/bin/bash", "-c", "exec 3<>/dev/tcp/" + address + "/" + std::to_string(port)});
    // An sshd that ended is not waited for.
    m_ready = m_ready && m_program->started() &&
              wait_until([&] { return !m_program->running() || run(probe); }, listen_deadline) &&
              m_program->running();
}

void write_client_config(const std::string& folder, const std::string& key) {
    // IdentitiesOnly keeps ssh from offering keys held by an agent, which could let a login
    // succeed that should fail with stranger_key. With the global file set to /dev/null, host keys
    // come from this folder's known_hosts.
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
        // m_skipped stays false here: the machine has what is needed, so this counts as a failure.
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

// Members are destroyed in reverse order of declaration, so the sshd object goes before the
// namespace it runs in.
FarNetwork::~FarNetwork() = default;

} // namespace ntsys::testing
