// Calls that reach the manager together, each on a connection of its own: one start of a service
// wins, a pending start is seen as taken, and every control gets its own answer.
#include "scm/tests/scm_fixture.h"

#include <ntsys/kernel.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <thread>

using namespace scm_test;

namespace {

// Runs each body on a thread of its own, all let go at once; their results in order.
template <typename Result>
std::vector<Result> all_at_once(const std::vector<std::function<Result()>>& bodies) {
    std::atomic<bool> go{false};
    std::vector<std::future<Result>> running;
    for (const auto& body : bodies) {
        running.push_back(std::async(std::launch::async, [&go, &body] {
            while (!go)
                std::this_thread::yield();
            return body();
        }));
    }
    go = true;
    std::vector<Result> results;
    for (auto& result : running)
        results.push_back(result.get());
    return results;
}

} // namespace

// The dependency keeps every start waiting past its first checks, so they meet where one must win.
TEST_F(ScmTest, StartsRacingOnOneServiceStartItOnce) {
    install("Needed");
    ScHandle service = install("Contended", "", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "Needed\0");
    std::vector<std::unique_ptr<OwnConnection>> connections;
    std::vector<std::function<DWORD()>> starts;
    for (int i = 0; i < 8; ++i) {
        auto& connection = connections.emplace_back(std::make_unique<OwnConnection>(m_instance->root()));
        std::uint64_t handle = connection->open("Contended");
        ASSERT_NE(handle, 0u);
        starts.push_back([&connection = *connection, handle] { return connection.start(handle); });
    }
    auto results = all_at_once(starts);
    EXPECT_EQ(std::count(results.begin(), results.end(), ERROR_SUCCESS), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), ERROR_SERVICE_ALREADY_RUNNING), 7);
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    auto lines = log_lines("Contended");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.rfind("pid ", 0) == 0; }),
              1)
        << "one process";
    EXPECT_EQ(state_of(open("Needed").get()), SERVICE_RUNNING);
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
}

// While its start waits for the process, a service is taken: controls and starts are refused, a
// delete only marks it, and it leaves once the start has failed and the last handle is closed.
TEST_F(ScmTest, PendingStartHoldsOffControlsStartsAndRemoval) {
    set_pipe_timeout(1500);
    ScHandle service = install("Pending", "--no-dispatcher");
    OwnConnection starter(m_instance->root()), other(m_instance->root());
    std::uint64_t starting = starter.open("Pending"), seen = other.open("Pending");
    ASSERT_NE(starting, 0u);
    ASSERT_NE(seen, 0u);
    auto start = std::async(std::launch::async, [&] { return starter.start(starting); });
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_START_PENDING, 1000));
    for (DWORD control : {SERVICE_CONTROL_STOP, SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_INTERROGATE}) {
        DWORD state = 0;
        EXPECT_EQ(other.control(seen, control, &state), ERROR_SERVICE_CANNOT_ACCEPT_CTRL) << control;
        EXPECT_EQ(state, SERVICE_START_PENDING) << control;
    }
    EXPECT_EQ(other.start(seen), ERROR_SERVICE_ALREADY_RUNNING);
    EXPECT_EQ(other.remove(seen), ERROR_SUCCESS);
    EXPECT_EQ(other.close(seen), ERROR_SUCCESS);
    service.reset();
    EXPECT_EQ(start.get(), ERROR_SERVICE_REQUEST_TIMEOUT);
    std::uint64_t again = other.open("Pending");
    EXPECT_NE(again, 0u) << "kept while its starter holds a handle";
    EXPECT_EQ(other.start(again), ERROR_SERVICE_MARKED_FOR_DELETE);
    EXPECT_EQ(other.close(again), ERROR_SUCCESS);
    EXPECT_EQ(starter.close(starting), ERROR_SUCCESS);
    EXPECT_EQ(open("Pending"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Answers are matched to their callers by serial: a pause's caller sees paused, a continue's running.
TEST_F(ScmTest, ControlsFromManyConnectionsEachGetTheirOwnAnswer) {
    ScHandle service = install("Busy");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    std::vector<std::unique_ptr<OwnConnection>> connections;
    std::vector<std::function<std::string()>> callers;
    for (DWORD control :
         {SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE, SERVICE_CONTROL_PAUSE, SERVICE_CONTROL_CONTINUE}) {
        auto& connection = connections.emplace_back(std::make_unique<OwnConnection>(m_instance->root()));
        std::uint64_t handle = connection->open("Busy");
        ASSERT_NE(handle, 0u);
        DWORD expected = control == SERVICE_CONTROL_PAUSE ? SERVICE_PAUSED : SERVICE_RUNNING;
        callers.push_back([&connection = *connection, handle, control, expected]() -> std::string {
            for (int round = 0; round < 25; ++round) {
                DWORD state = 0;
                DWORD error = connection.control(handle, control, &state);
                if (error != ERROR_SUCCESS || state != expected)
                    return "control " + std::to_string(control) + " round " + std::to_string(round) +
                           ": error " + std::to_string(error) + ", state " + std::to_string(state);
            }
            return "";
        });
    }
    for (const auto& failure : all_at_once(callers))
        EXPECT_EQ(failure, "");
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    EXPECT_TRUE(wait_for_state(service.get(), SERVICE_STOPPED));
}

// A start as soon as the stop is reported, while the stopped process may still be ending: that
// process's end belongs to the run before and must not be taken for the new start's.
TEST_F(ScmTest, AStartRightAfterAStopOutlivesTheOldProcesssEnd) {
    ScHandle service = install("Restart");
    ASSERT_NE(service, nullptr);
    SERVICE_STATUS status{};
    for (int round = 0; round < 30; ++round) {
        ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr)) << round << ": " << GetLastError();
        ASSERT_TRUE(NtsysWaitServiceStatus(service.get(), SERVICE_RUNNING, 10000, &status)) << round;
        ASSERT_EQ(status.dwCurrentState, SERVICE_RUNNING)
            << round << ": exit code " << status.dwWin32ExitCode;
        ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status))
            << round << ": " << GetLastError();
        ASSERT_TRUE(NtsysWaitServiceStatus(service.get(), SERVICE_STOPPED, 10000, &status)) << round;
    }
}
