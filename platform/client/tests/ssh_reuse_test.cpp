// One SSH connection to the far computer serves handle after handle: it stays a while after the
// last handle closes, a dead one is replaced unseen, and it is never a forked child's nor left
// behind by a program that exits.
#include "client/idle_connections.h"
#include "client/tests/far_computer_fixture.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using ntsys::testing::program_path;
using ntsys::testing::run_program;
using ntsys::testing::TwoComputers;
using ntsys::testing::wait_until;

namespace {

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// The ssh processes whose parent is `parent`, ended or not.
std::vector<pid_t> ssh_children(pid_t parent = ::getpid()) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (dirent* entry = ::readdir(proc)) {
        std::string name = entry->d_name;
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit))
            continue;
        std::ifstream stat("/proc/" + name + "/stat");
        std::string line;
        std::getline(stat, line);
        auto open = line.find('(');
        auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size())
            continue;
        std::string command = line.substr(open + 1, close - open - 1);
        pid_t parent_of = std::atoi(line.c_str() + close + 4);
        if (command == "ssh" && parent_of == parent)
            found.push_back(std::stoi(name));
    }
    ::closedir(proc);
    return found;
}

// Gone and reaped: a process that ended but was not waited for still answers signal 0.
bool reaped(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool manager_answers() {
    SC_HANDLE manager =
        OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager)
        return false;
    DWORD needed = 0;
    DWORD count = 0;
    DWORD resume = 0;
    // Any answer from the far manager will do: an empty buffer gives "more data" or success.
    BOOL listed =
        EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume);
    bool answered = listed || GetLastError() == ERROR_MORE_DATA;
    CloseServiceHandle(manager);
    return answered;
}

bool registry_answers() {
    HKEY root = nullptr;
    if (RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &root) != ERROR_SUCCESS)
        return false;
    HKEY software = nullptr;
    bool opened = RegOpenKeyExA(root, "Software", 0, KEY_READ, &software) == ERROR_SUCCESS;
    if (opened)
        RegCloseKey(software);
    RegCloseKey(root);
    return opened;
}

bool event_log_answers() {
    HANDLE log = OpenEventLogA(far.c_str(), "Application");
    if (!log)
        return false;
    DWORD count = 0;
    bool counted = GetNumberOfEventLogRecords(log, &count);
    CloseEventLog(log);
    return counted;
}

} // namespace

// Connections kept by the tests before run on: each test looks only at the ssh processes it started.
class RemoteSshReuse : public FarComputerOverSsh {
  protected:
    void SetUp() override {
        m_earlier = ssh_children();
        FarComputerOverSsh::SetUp();
    }
    std::vector<pid_t> new_shells() const {
        std::vector<pid_t> shells = ssh_children();
        std::erase_if(shells, [this](pid_t pid) {
            return std::find(m_earlier.begin(), m_earlier.end(), pid) != m_earlier.end();
        });
        return shells;
    }

    // Ends and reaps the ssh processes a forked child left behind at its _Exit (they come to this
    // process while it is their subreaper), all but this process's own.
    void end_left_shells(const std::vector<pid_t>& ours) const {
        for (pid_t pid : new_shells())
            if (std::find(ours.begin(), ours.end(), pid) == ours.end()) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
    }

    std::vector<pid_t> m_earlier;
};

// While it lives, what a forked child leaves running comes to this process when the child ends.
struct AdoptingOrphans {
    AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~AdoptingOrphans() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_F(RemoteSshReuse, HandlesOneAfterAnotherShareOneSshThatEndsWhenIdle) {
    ASSERT_TRUE(manager_answers());
    auto shells = new_shells();
    ASSERT_EQ(shells.size(), 1u);
    EXPECT_TRUE(registry_answers());
    EXPECT_TRUE(event_log_answers());
    EXPECT_TRUE(manager_answers());
    EXPECT_EQ(new_shells(), shells) << "every handle went through the first connection";

    // Unused for its idle time, the connection closes and its ssh is ended and waited for.
    auto idle = ntsys::client::idle_connection_time + std::chrono::seconds(5);
    EXPECT_TRUE(wait_until([&] { return reaped(shells[0]); },
                           std::chrono::duration_cast<std::chrono::milliseconds>(idle)));
    EXPECT_TRUE(new_shells().empty());
}

TEST_F(RemoteSshReuse, DeadKeptConnectionIsReplacedWithoutAnError) {
    enum class Death { SshKilled, SshHung, FarDaemonRestarted };
    struct Case {
        const char* what;
        bool (*opens)();
        Death death;
    };
    const Case cases[] = {
        {"manager, ssh killed", manager_answers, Death::SshKilled},
        {"registry, ssh killed", registry_answers, Death::SshKilled},
        {"manager, ssh hung", manager_answers, Death::SshHung},
        {"registry, ssh hung", registry_answers, Death::SshHung},
        {"event log, far daemon restarted", event_log_answers, Death::FarDaemonRestarted},
        {"registry, far daemon restarted", registry_answers, Death::FarDaemonRestarted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.opens());
        auto before = new_shells();
        ASSERT_EQ(before.size(), 1u);
        if (c.death == Death::FarDaemonRestarted) {
            m_computers->remote().stop(SIGKILL);
            ASSERT_TRUE(m_computers->remote().start());
        } else {
            ASSERT_EQ(::kill(before[0], c.death == Death::SshKilled ? SIGKILL : SIGSTOP), 0);
        }
        // Should the open wait on the hung ssh, it is killed after a while: the test fails, not hangs.
        std::atomic<bool> opened = false;
        std::jthread watchdog([&] {
            if (!wait_until([&] { return opened.load(); }, std::chrono::seconds(8)))
                ::kill(before[0], SIGKILL);
        });
        auto begin = std::chrono::steady_clock::now();
        EXPECT_TRUE(c.opens()) << GetLastError();
        auto took = std::chrono::steady_clock::now() - begin;
        opened = true;
        watchdog.join();
        EXPECT_LT(took, std::chrono::seconds(4));
        auto after = new_shells();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_NE(after[0], before[0]);
        EXPECT_TRUE(reaped(before[0]));
    }
}

TEST_F(RemoteSshReuse, KeptConnectionToAComputerThatDroppedOffFailsAsANewOneWould) {
    TwoComputers::set_setting("ConnectTimeout", 2u);
    ASSERT_TRUE(manager_answers());
    auto kept = new_shells();
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_TRUE(m_network->space().take_down());

    // The kept one is given a second to answer, then a new one the connect timeout.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_SERVER_UNAVAILABLE));
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(4500));
    EXPECT_TRUE(reaped(kept[0]));
}

TEST_F(RemoteSshReuse, ForkedChildMakesItsOwnAndLeavesTheParentsAlone) {
    ASSERT_TRUE(manager_answers());
    auto parents = new_shells();
    ASSERT_EQ(parents.size(), 1u);

    AdoptingOrphans adopting;
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        // The child's handle runs over an ssh of its own, never its parent's.
        int code = manager_answers() ? 0 : 1;
        auto own = ssh_children();
        if (own.size() != 1)
            code = 2;
        pid_t shell = own.empty() ? 0 : own[0];
        if (::write(report[1], &shell, sizeof(shell)) != sizeof(shell))
            code = 3;
        std::_Exit(code);
    }
    ::close(report[1]);
    pid_t childs_shell = 0;
    EXPECT_EQ(::read(report[0], &childs_shell, sizeof(childs_shell)),
              static_cast<ssize_t>(sizeof(childs_shell)));
    ::close(report[0]);
    int status = -1;
    ASSERT_TRUE(
        wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(15)));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(childs_shell, parents[0]);
    end_left_shells(parents);

    // The parent's kept connection still serves it.
    EXPECT_TRUE(manager_answers());
    EXPECT_EQ(new_shells(), parents);
}

TEST_F(RemoteSshReuse, ProcessThatBecameAnotherUserDoesNotGetTheEarlierUsersConnection) {
    AdoptingOrphans adopting;
    pid_t child = ::fork();
    if (child == 0) {
        // Root's connection is kept; then the process turns into nobody, who may not administer.
        if (!manager_answers())
            std::_Exit(1);
        passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            std::_Exit(2);
        SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
        std::_Exit(manager ? 3 : 0);
    }
    int status = -1;
    ASSERT_TRUE(
        wait_until([&] { return ::waitpid(child, &status, WNOHANG) == child; }, std::chrono::seconds(20)));
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: root could not open, 2: could not become nobody, 3: root's connection served nobody";
    end_left_shells({});
}

TEST_F(RemoteSshReuse, ProgramThatExitsEndsItsKeptSshAndDoesNotWaitForIt) {
    AdoptingOrphans adopting;
    auto begin = std::chrono::steady_clock::now();
    auto run = run_program(program_path("sc"), {"--server", TwoComputers::remote_name, "query"});
    auto took = std::chrono::steady_clock::now() - begin;
    std::vector<pid_t> left = new_shells();
    end_left_shells({});
    EXPECT_EQ(run.exit_code, 0) << run.output << run.errors;
    EXPECT_TRUE(left.empty()) << "sc left its ssh behind";
    EXPECT_LT(took, ntsys::client::idle_connection_time / 2);
}
