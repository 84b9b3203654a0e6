// The real remote shell: a second computer in a network namespace made here, with Debian's sshd
// on that namespace's own address and keys made for the test. Needs root, iproute2 and sshd.
#include "two_computers.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using ntsys::testing::run_program;
using ntsys::testing::TwoComputers;

namespace {

bool run(const std::vector<std::string>& arguments) {
    return run_program(arguments[0], {arguments.begin() + 1, arguments.end()}).exit_code == 0;
}

// A network namespace joined to this one by a veth pair, each end with an address of its own.
class FarNamespace {
  public:
    FarNamespace() {
        // Each test process gets a /30 of its own, so tests running side by side never meet.
        int pid = static_cast<int>(::getpid());
        std::string prefix =
            "10." + std::to_string(200 + (pid / 16384) % 50) + "." + std::to_string((pid / 64) % 256) + ".";
        int base = (pid % 64) * 4;
        m_name = "ntsys-far-" + std::to_string(::getpid());
        std::string host_end = "ntf" + std::to_string(::getpid() % 100000) + "h";
        std::string far_end = "ntf" + std::to_string(::getpid() % 100000) + "f";
        m_local_address = prefix + std::to_string(base + 1);
        m_far_address = prefix + std::to_string(base + 2);
        m_ready = run({"/usr/sbin/ip", "netns", "add", m_name}) &&
                  run({"/usr/sbin/ip", "link", "add", host_end, "type", "veth", "peer", "name", far_end}) &&
                  run({"/usr/sbin/ip", "link", "set", far_end, "netns", m_name}) &&
                  run({"/usr/sbin/ip", "addr", "add", m_local_address + "/30", "dev", host_end}) &&
                  run({"/usr/sbin/ip", "link", "set", host_end, "up"}) &&
                  run({"/usr/sbin/ip", "-n", m_name, "addr", "add", m_far_address + "/30", "dev", far_end}) &&
                  run({"/usr/sbin/ip", "-n", m_name, "link", "set", far_end, "up"}) &&
                  run({"/usr/sbin/ip", "-n", m_name, "link", "set", "lo", "up"});
        m_host_end = host_end;
        m_far_end = far_end;
    }
    ~FarNamespace() {
        // sshd's session processes outlive its listener; nothing of the far computer may stay.
        auto pids = run_program("/usr/sbin/ip", {"netns", "pids", m_name});
        std::istringstream listed(pids.output);
        for (pid_t pid = 0; listed >> pid;)
            ::kill(pid, SIGKILL);
        run({"/usr/sbin/ip", "link", "del", m_host_end});
        run({"/usr/sbin/ip", "netns", "del", m_name});
    }
    bool ready() const { return m_ready; }
    // The far computer drops off the network: its end of the link goes down.
    bool take_down() { return run({"/usr/sbin/ip", "-n", m_name, "link", "set", m_far_end, "down"}); }
    const std::string& name() const { return m_name; }
    const std::string& far_address() const { return m_far_address; }

  private:
    std::string m_name, m_host_end, m_far_end, m_local_address, m_far_address;
    bool m_ready = false;
};

// sshd in the namespace, on its address, with a host key and one authorised client key.
class FarSshd {
  public:
    FarSshd(const FarNamespace& space, const std::string& folder) : m_folder(folder) {
        m_ready =
            run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/host_key"}) &&
            run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/client_key"}) &&
            run({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", folder + "/stranger_key"}) &&
            run({"/bin/cp", folder + "/client_key.pub", folder + "/authorized_keys"});
        std::ofstream(folder + "/sshd_config")
            << "ListenAddress " << space.far_address() << "\n"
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
        if (!m_ready || ::access("/run/sshd", F_OK) != 0)
            ::mkdir("/run/sshd", 0755);
        std::vector<std::string> arguments = {"/usr/sbin/ip",         "netns", "exec", space.name(),
                                              "/usr/sbin/sshd",       "-D",    "-e",   "-f",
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
        // Ready once it listens: an ssh-keyscan-free check is a connect to the port.
        m_ready = m_ready && ntsys::testing::wait_until(
                                 [&] {
                                     return run({"/usr/sbin/ip", "netns", "exec", space.name(), "/bin/bash",
                                                 "-c", "exec 3<>/dev/tcp/" + space.far_address() + "/22"});
                                 },
                                 std::chrono::seconds(10));
    }
    ~FarSshd() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool ready() const { return m_ready; }

  private:
    std::string m_folder;
    pid_t m_pid = -1;
    bool m_ready = false;
};

std::string skip_reason() {
    if (::geteuid() != 0)
        return "needs root to make network namespaces";
    if (::access("/usr/sbin/sshd", X_OK) != 0 || ::access("/usr/bin/ssh", X_OK) != 0)
        return "needs openssh-server and openssh-client";
    if (::access("/usr/sbin/ip", X_OK) != 0)
        return "needs iproute2";
    return {};
}

void write_client_config(const std::string& folder, const std::string& key) {
    std::ofstream(folder + "/ssh_config") << "IdentityFile " << folder << "/" << key << "\n"
                                          << "IdentitiesOnly yes\n"
                                          << "UserKnownHostsFile " << folder << "/known_hosts\n"
                                          << "GlobalKnownHostsFile /dev/null\n";
}

} // namespace

// The far computer in its namespace with sshd, and the local registry pointed at it through ssh.
class RemoteSsh : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string reason = skip_reason(); !reason.empty())
            GTEST_SKIP() << reason;
        m_space = std::make_unique<FarNamespace>();
        if (!m_space->ready())
            GTEST_SKIP() << "network namespaces cannot be made here";
        m_computers = std::make_unique<TwoComputers>();
        m_folder = m_computers->local().root() + "/ssh";
        ::mkdir(m_folder.c_str(), 0700);
        m_sshd = std::make_unique<FarSshd>(*m_space, m_folder);
        ASSERT_TRUE(m_sshd->ready()) << "sshd did not listen";
        write_client_config(m_folder, "client_key");
        TwoComputers::set_setting("RemoteShell", "/usr/bin/ssh");
        TwoComputers::set_setting("RemoteShellConfig", m_folder + "/ssh_config");
        TwoComputers::map_value(TwoComputers::remote_name, "Host", m_space->far_address());
        TwoComputers::map_value(TwoComputers::remote_name, "User", "root");
    }

    std::unique_ptr<FarNamespace> m_space;
    std::unique_ptr<TwoComputers> m_computers;
    std::unique_ptr<FarSshd> m_sshd;
    std::string m_folder; // Keys, known hosts and both configurations.
};

TEST_F(RemoteSsh, ReachesTheOtherComputerThroughSshd) {
    TwoComputers::set_setting("ConnectTimeout", 3u);
    const std::string& folder = m_folder;
    // An entry written with the far computer's name lands in its log.
    HANDLE source = RegisterEventSourceA("\\\\FARPC", "OverSsh");
    ASSERT_NE(source, nullptr) << GetLastError();
    const char* text = "through sshd";
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, &text, nullptr));
    SC_HANDLE manager = OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    CloseServiceHandle(manager);
    DeregisterEventSource(source);
    auto listed = run_program(ntsys::testing::program_path("eventvwr"),
                              {"--server", "FARPC", "list", "--source", "OverSsh"});
    EXPECT_NE(listed.output.find("through sshd"), std::string::npos) << listed.output << listed.errors;

    // A key the far side does not know is refused: 5, and soon.
    write_client_config(folder, "stranger_key");
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // An unknown host key is never accepted.
    write_client_config(folder, "client_key");
    std::ofstream(folder + "/known_hosts").close();
    EXPECT_EQ(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(6));
}

TEST_F(RemoteSsh, ComputerThatDropsOffFailsCallsAndNewConnectionsInTime) {
    TwoComputers::set_setting("ConnectTimeout", 2u);
    SC_HANDLE manager = OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT);
    ASSERT_NE(manager, nullptr) << GetLastError();
    ASSERT_TRUE(m_space->take_down());

    // The call waits on a link that no longer answers until the shell gives it up.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenServiceA(manager, "Anything", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_CALL_FAILED));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(12));
    CloseServiceHandle(manager);

    begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(3500));
}
