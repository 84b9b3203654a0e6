// A call to another computer that gets no answer fails with 1726 once CallTimeout has passed, and
// its connection is dropped with its shell: the next open makes a new one. Shown with the stand-in
// shell and over sshd, with the far daemon stopped, the link going down and answers lost silently.
#include "client/tests/far_computer_fixture.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>
#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <vector>

using ntsys::testing::TwoComputers;

namespace {

constexpr unsigned limit_s = 2;
// What a failed call may take past its limit: the shell being killed and reaped.
constexpr double slack_s = 1.5;

const std::string far = std::string("\\\\") + TwoComputers::remote_name;

// Whether every thread of the process is stopped: a signal reaches them only after kill returns.
bool all_threads_stopped(pid_t pid) {
    std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream stat(task.path() / "stat");
        std::string line;
        std::getline(stat, line);
        auto end = line.rfind(')');
        if (end == std::string::npos || end + 2 >= line.size() || line[end + 2] != 'T')
            return false;
    }
    return true;
}

// A daemon stopped with SIGSTOP until resumed, at the latest when this goes.
class StoppedDaemon {
  public:
    explicit StoppedDaemon(pid_t pid) : m_pid(pid) {
        ::kill(m_pid, SIGSTOP);
        EXPECT_TRUE(
            ntsys::testing::wait_until([pid] { return all_threads_stopped(pid); }, std::chrono::seconds(5)));
    }
    ~StoppedDaemon() { resume(); }
    void resume() {
        if (m_pid > 0)
            ::kill(std::exchange(m_pid, -1), SIGCONT);
    }

  private:
    pid_t m_pid;
};

// A key on the far computer with one value, on a connection of its own.
class FarKey {
  public:
    FarKey() {
        m_status = RegConnectRegistryA(far.c_str(), HKEY_LOCAL_MACHINE, &m_root);
        if (m_status == ERROR_SUCCESS)
            m_status = RegCreateKeyExA(m_root, "Software\\Limit", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                       &m_key, nullptr);
        const char text[] = "there";
        if (m_status == ERROR_SUCCESS)
            m_status =
                RegSetValueExA(m_key, "Where", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text));
    }
    ~FarKey() {
        if (m_key)
            RegCloseKey(m_key);
        if (m_root)
            RegCloseKey(m_root);
    }
    LSTATUS status() const { return m_status; }

    struct Timed {
        LSTATUS status;
        double seconds;
    };
    Timed query() const {
        auto begin = std::chrono::steady_clock::now();
        char buffer[16] = {};
        DWORD size = sizeof(buffer);
        LSTATUS status =
            RegQueryValueExA(m_key, "Where", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
        return {status, std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count()};
    }

  private:
    HKEY m_root = nullptr;
    HKEY m_key = nullptr;
    LSTATUS m_status = ERROR_SUCCESS;
};

void expect_lost_within_the_limit(const FarKey::Timed& call, const char* what) {
    std::printf("%s: %lu after %.2f s (CallTimeout %u s)\n", what, static_cast<unsigned long>(call.status),
                call.seconds, limit_s);
    EXPECT_EQ(call.status, RPC_S_CALL_FAILED) << what;
    EXPECT_GE(call.seconds, limit_s - 0.05) << what;
    EXPECT_LT(call.seconds, limit_s + slack_s) << what;
}

bool process_gone(const std::string& shell_start) {
    pid_t pid = static_cast<pid_t>(std::stol(shell_start));
    return ::kill(pid, 0) != 0;
}

} // namespace

TEST(CallTimeout, StoppedFarDaemonFailsTheCallAtTheLimitAndANewConnectionIsMade) {
    TwoComputers computers;
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", limit_s));
    auto first = std::make_unique<FarKey>();
    ASSERT_EQ(first->status(), ERROR_SUCCESS);
    ASSERT_EQ(first->query().status, ERROR_SUCCESS);
    {
        StoppedDaemon stopped(computers.remote().daemon_pid());
        expect_lost_within_the_limit(first->query(), "stopped far daemon, stand-in shell");
    }
    // The connection went with its shell; what was opened on it is gone, and nothing waits.
    ASSERT_EQ(computers.shell_starts().size(), 1u);
    EXPECT_TRUE(process_gone(computers.shell_starts()[0]));
    auto again = first->query();
    EXPECT_EQ(again.status, RPC_S_CALL_FAILED);
    EXPECT_LT(again.seconds, 0.5);
    first.reset();

    FarKey second;
    ASSERT_EQ(second.status(), ERROR_SUCCESS);
    EXPECT_EQ(second.query().status, ERROR_SUCCESS);
    EXPECT_EQ(computers.shell_starts().size(), 2u);
}

// An open that meets a far daemon which does not answer fails at the limit; it does not try a new
// connection to the same silent daemon and wait once more.
TEST(CallTimeout, OpenOnAStoppedFarDaemonWaitsTheLimitOnce) {
    TwoComputers computers;
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", limit_s));
    ASSERT_TRUE(TwoComputers::set_setting("ConnectTimeout", limit_s));
    struct Open {
        const char* what;
        std::function<bool()> open;
    } opens[] = {{"OpenSCManagerA",
                  [] {
                      SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_CONNECT);
                      return manager && CloseServiceHandle(manager);
                  }},
                 {"OpenEventLogA", [] {
                      HANDLE log = OpenEventLogA(far.c_str(), "Application");
                      return log && CloseEventLog(log);
                  }}};
    for (const Open& o : opens) {
        FarKey held; // Its connection is the one the open shares.
        ASSERT_EQ(held.status(), ERROR_SUCCESS);
        StoppedDaemon stopped(computers.remote().daemon_pid());
        auto begin = std::chrono::steady_clock::now();
        EXPECT_FALSE(o.open()) << o.what;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(RPC_S_CALL_FAILED)) << o.what;
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        EXPECT_LT(seconds, limit_s + slack_s) << o.what;
    }
}

// A refresh of many far services asks one after another on the same connection: the first call
// that goes unanswered drops it, and the rest fail at once, so the whole refresh waits one limit.
TEST(CallTimeout, ManyCallsOnAStoppedFarDaemonWaitTheLimitOnce) {
    TwoComputers computers;
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", limit_s));
    SC_HANDLE manager = OpenSCManagerA(far.c_str(), nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr) << GetLastError();
    std::vector<SC_HANDLE> services;
    for (int i = 0; i < 40; ++i) {
        std::string name = "Many" + std::to_string(i);
        SC_HANDLE service =
            CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                           SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, nullptr,
                           nullptr, nullptr);
        ASSERT_NE(service, nullptr) << GetLastError();
        services.push_back(service);
    }
    StoppedDaemon stopped(computers.remote().daemon_pid());
    auto begin = std::chrono::steady_clock::now();
    int failed = 0;
    for (SC_HANDLE service : services) {
        SERVICE_STATUS status{};
        failed += !QueryServiceStatus(service, &status) && GetLastError() == RPC_S_CALL_FAILED;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%zu queries on a stopped far daemon: %d failed with 1726 in %.2f s\n", services.size(),
                failed, seconds);
    EXPECT_EQ(failed, static_cast<int>(services.size()));
    EXPECT_LT(seconds, limit_s + slack_s);
    stopped.resume();
    for (SC_HANDLE service : services)
        CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

TEST(CallTimeout, AnsweringFarDaemonIsNotCutShort) {
    TwoComputers computers;
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", 1u));
    FarKey key;
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    // A daemon that answers after a pause shorter than the limit is waited for.
    StoppedDaemon stopped(computers.remote().daemon_pid());
    std::jthread resume([&stopped] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        stopped.resume();
    });
    auto call = key.query();
    resume.join();
    EXPECT_EQ(call.status, ERROR_SUCCESS);
    EXPECT_EQ(computers.shell_starts().size(), 1u);
}

using CallTimeoutOverSsh = FarComputerOverSsh;

TEST_F(CallTimeoutOverSsh, StoppedFarDaemonFailsTheCallAtTheLimit) {
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", limit_s));
    FarKey key;
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    {
        StoppedDaemon stopped(m_computers->remote().daemon_pid());
        expect_lost_within_the_limit(key.query(), "stopped far daemon, sshd");
    }
    FarKey again;
    EXPECT_EQ(again.status(), ERROR_SUCCESS) << "a new connection reaches the resumed daemon";
    EXPECT_EQ(again.query().status, ERROR_SUCCESS);
}

TEST_F(CallTimeoutOverSsh, LinkGoingDownMidCallFailsItAtTheLimit) {
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", limit_s));
    FarKey key;
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    // The call is sent to a daemon held still; the link goes while it waits, then the daemon answers
    // into a link that carries nothing.
    StoppedDaemon stopped(m_computers->remote().daemon_pid());
    bool taken_down = false;
    std::jthread link([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        taken_down = m_network->space().take_down();
        stopped.resume();
    });
    auto call = key.query();
    link.join();
    ASSERT_TRUE(taken_down);
    expect_lost_within_the_limit(call, "link down mid-call, sshd");
}

TEST_F(CallTimeoutOverSsh, AnswersLostSilentlyFailTheCallAtTheLimit) {
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", limit_s));
    FarKey key;
    ASSERT_EQ(key.status(), ERROR_SUCCESS);
    ASSERT_TRUE(m_network->space().drop_silently());
    expect_lost_within_the_limit(key.query(), "silent drop, sshd");
}
