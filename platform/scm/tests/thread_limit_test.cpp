// A start at the limit of threads (RLIMIT_NPROC of the daemon's user) fails with
// ERROR_SERVICE_NO_THREAD when the process has none for the main routine; the service stays
// stopped, nothing of it runs on, and it starts once threads are free. The manager itself needs no
// thread for a service process.
#include "scm/tests/scm_fixture.h"
#include "testing/own_user_daemon.h"

#include <ntsys/winerror.h>

using namespace scm_test;
using ntsys::testing::OwnUserDaemon;

namespace {

// The service's process and its main routine, and the thread ThreadSanitizer runs in every process.
#if defined(__SANITIZE_THREAD__)
constexpr int service_process_tasks = 3;
#else
constexpr int service_process_tasks = 2;
#endif

// Sets the user's limit so that this many more of its threads or processes can start. Threads that
// end meanwhile would give the start more room: it is set again until the count holds still.
bool allow_more(const OwnUserDaemon& daemon, int more) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        int tasks = OwnUserDaemon::user_tasks();
        if (!daemon.limit_threads(static_cast<rlim_t>(tasks + more)))
            return false;
        if (OwnUserDaemon::user_tasks() == tasks)
            return true;
    }
    return false;
}

} // namespace

TEST(ThreadLimit, AServiceWithoutAThreadDoesNotStartAndLeavesNothingRunning) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the daemon as a user of its own";
    OwnUserDaemon daemon;
    ASSERT_TRUE(daemon.serving());
    ASSERT_TRUE(daemon.install_test_service("Lean", SERVICE_DEMAND_START));
    OwnConnection connection(daemon.root());
    std::uint64_t service = connection.open("Lean");
    ASSERT_NE(service, 0u);
    ASSERT_TRUE(daemon.wait_for_discovery());
    // One more: the service's process, and no thread in it for the main routine.
    {
        ASSERT_TRUE(allow_more(daemon, 1));
        EXPECT_EQ(connection.start(service), static_cast<DWORD>(ERROR_SERVICE_NO_THREAD));
        ASSERT_TRUE(daemon.alive()) << "the daemon ended when it could not start a thread";
        auto status = connection.status(service);
        EXPECT_EQ(status.current_state(), static_cast<DWORD>(SERVICE_STOPPED));
        EXPECT_EQ(status.win32_exit_code(), static_cast<DWORD>(ERROR_SERVICE_NO_THREAD));
        EXPECT_TRUE(ntsys::testing::wait_until([&] { return daemon.other_processes() == 0; },
                                               std::chrono::seconds(5)))
            << "the service's process was left running";
    }
    // As many more as the process has: the daemon needs no thread of its own to watch it, nor to see
    // it end.
    ASSERT_TRUE(allow_more(daemon, service_process_tasks));
    for (DWORD state : {SERVICE_RUNNING, SERVICE_STOPPED}) {
        if (state == SERVICE_RUNNING) {
            EXPECT_EQ(connection.start(service), static_cast<DWORD>(ERROR_SUCCESS));
        } else {
            DWORD now = 0;
            EXPECT_EQ(connection.control(service, SERVICE_CONTROL_STOP, &now),
                      static_cast<DWORD>(ERROR_SUCCESS));
        }
        EXPECT_TRUE(ntsys::testing::wait_until(
            [&] { return connection.status(service).current_state() == state; }, std::chrono::seconds(10)))
            << "state " << state << " at the limit";
    }
    EXPECT_TRUE(
        ntsys::testing::wait_until([&] { return daemon.other_processes() == 0; }, std::chrono::seconds(5)));
    ASSERT_TRUE(daemon.alive());
    ASSERT_TRUE(daemon.limit_threads(RLIM_INFINITY));
    EXPECT_EQ(connection.start(service), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ntsys::testing::wait_until(
        [&] { return connection.status(service).current_state() == SERVICE_RUNNING; },
        std::chrono::seconds(10)));
    DWORD state = 0;
    EXPECT_EQ(connection.control(service, SERVICE_CONTROL_STOP, &state), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_TRUE(ntsys::testing::wait_until(
        [&] { return connection.status(service).current_state() == SERVICE_STOPPED; },
        std::chrono::seconds(10)));
}
