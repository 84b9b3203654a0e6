// A computer that cannot be reached fails soon and says why; one that goes away fails the calls
// made on it, and the next open reaches it again.
#include "testing/two_computers.h"

#include <ntsys/kernel.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

using ntsys::testing::TwoComputers;

namespace {

// The outcome of one open: its Win32 error, ERROR_SUCCESS when it worked, and how long it took.
struct Attempt {
    DWORD error = 0;
    double seconds = 0;
};

Attempt open_manager(const char* server) {
    auto begin = std::chrono::steady_clock::now();
    SC_HANDLE manager = OpenSCManagerA(server, nullptr, SC_MANAGER_CONNECT);
    // Braced initialisers run from left to right, so the error is read before the clock is asked
    // and before any handle is closed.
    Attempt attempt{manager ? static_cast<DWORD>(ERROR_SUCCESS) : GetLastError(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()};
    if (manager)
        CloseServiceHandle(manager);
    return attempt;
}

// A TCP port on the loopback address of this machine; with listening, it accepts and never speaks.
class LoopbackPort {
  public:
    // The port is left at 0 for bind, so the system picks a free one, and getsockname then tells
    // which. Holding the socket keeps others from taking the port while the test runs.
    explicit LoopbackPort(bool listening) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), size);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
        // The system completes connections for a listening socket by itself, so a client gets
        // through although accept is not called, and then waits for a greeting. Without listen,
        // connecting is refused at once.
        if (listening)
            ::listen(m_fd, 4);
    }
    ~LoopbackPort() { ::close(m_fd); }
    unsigned port() const { return m_port; }

  private:
    int m_fd = -1;
    unsigned m_port = 0;
};

bool have_ssh() {
    // The exit status is 0 only when the command is found in PATH.
    return std::system("command -v ssh >/dev/null 2>&1") == 0;
}

} // namespace

TEST(RemoteFailure, MappedFieldsThatCouldBecomeOptionsReachNothing) {
    TwoComputers computers;
    struct Case {
        const char* field;
        const char* text;
    } cases[] = {{"Host", "-oProxyCommand=touch /tmp/x"},
                 {"Host", "far pc"},
                 {"User", "-F/tmp/config"},
                 {"User", "root;id"},
                 {"Root", "relative/root"},
                 {"Root", "/tmp/$(id)"},
                 {"Program", "ntsysd;id"},
                 {"Program", "-oProxyCommand"}};
    for (const Case& c : cases) {
        // The index gives each case a computer of its own, such as "BADHost0" and "BADHost1", so
        // one bad field cannot hide behind another.
        std::string name = std::string("BAD") + c.field + std::to_string(&c - cases);
        TwoComputers::map_value(name, c.field, c.text);
        EXPECT_EQ(open_manager(name.c_str()).error, static_cast<DWORD>(ERROR_BAD_NETPATH))
            << c.field << " " << c.text;
    }
    // 70000 lies above 65535, the highest port, so read_remote_target refuses it before looking at
    // the other fields.
    TwoComputers::map_value("BADPORT", "Port", 70000u);
    EXPECT_EQ(open_manager("BADPORT").error, static_cast<DWORD>(ERROR_BAD_NETPATH));
    // This name has no mapping, so it becomes the host itself and fails valid_host for its leading
    // dash.
    EXPECT_EQ(open_manager("-oProxyCommand=id").error, static_cast<DWORD>(ERROR_BAD_NETPATH));
    // The refusals must come before any program is run, not from a shell that failed.
    EXPECT_TRUE(computers.shell_starts().empty());
}

TEST(RemoteFailure, ComputerWithoutDaemonFailsAtOnce) {
    TwoComputers computers;
    std::string empty_root = computers.local().root() + "/empty";
    std::filesystem::create_directory(empty_root);
    // EMPTYPC has a real program but a root with no daemon running, while NOPROGRAM names a
    // program that does not exist; both must end the same way.
    TwoComputers::map_value("EMPTYPC", "Root", empty_root);
    TwoComputers::map_value("EMPTYPC", "Program", ntsys::testing::program_path("ntsysd"));
    TwoComputers::map_value("NOPROGRAM", "Program", "/nonexistent/ntsysd");
    for (const char* name : {"EMPTYPC", "NOPROGRAM"}) {
        Attempt attempt = open_manager(name);
        EXPECT_EQ(attempt.error, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE)) << name;
        // The limit lies below the default connect timeout of 5 seconds, so the failure should
        // come from the shell ending rather than from waiting.
        EXPECT_LT(attempt.seconds, 3.0) << name;
    }
}

TEST(RemoteFailure, UnreachableHostFailsWithinTheConnectTimeout) {
    if (!have_ssh())
        GTEST_SKIP() << "ssh is not installed";
    TwoComputers computers;
    // The real ssh replaces the shell set up by the fixture, because its own timeout is under
    // test.
    TwoComputers::set_setting("RemoteShell", "ssh");
    TwoComputers::set_setting("ConnectTimeout", 2u);
    // One port refuses at once and the other connects but stays silent, so only the second needs
    // the timeout to end.
    LoopbackPort closed(false);
    LoopbackPort silent(true);
    TwoComputers::map_value("CLOSEDPC", "Host", "127.0.0.1");
    TwoComputers::map_value("CLOSEDPC", "Port", closed.port());
    TwoComputers::map_value("SILENTPC", "Host", "127.0.0.1");
    TwoComputers::map_value("SILENTPC", "Port", silent.port());
    for (const char* name : {"CLOSEDPC", "SILENTPC"}) {
        Attempt attempt = open_manager(name);
        EXPECT_EQ(attempt.error, static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE)) << name;
        // The 2 seconds are the configured timeout, and one more is left for starting ssh and
        // reporting.
        EXPECT_LT(attempt.seconds, 2.0 + 1.0) << name;
    }
}

TEST(RemoteFailure, ComputerThatGoesAwayFailsCallsAndIsReachedAgain) {
    TwoComputers computers;
    std::string server = std::string("\\\\") + TwoComputers::remote_name;
    SC_HANDLE manager = OpenSCManagerA(server.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    // SIGKILL gives the daemon no chance to say goodbye, so the client learns of it from the
    // broken connection.
    computers.remote().stop(SIGKILL);
    SC_HANDLE service = OpenServiceA(manager, "Anything", SERVICE_QUERY_STATUS);
    EXPECT_EQ(service, nullptr);
    // The connection had been made, so the call itself failed; RPC_S_SERVER_UNAVAILABLE is for a
    // computer that could not be reached.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_CALL_FAILED));
    CloseServiceHandle(manager);

    ASSERT_TRUE(computers.remote().start());
    Attempt attempt = open_manager(server.c_str());
    EXPECT_EQ(attempt.error, static_cast<DWORD>(ERROR_SUCCESS));
    // One shell for the first connection and one for the new open: the broken connection is not
    // handed out again.
    EXPECT_EQ(computers.shell_starts().size(), 2u);
}
