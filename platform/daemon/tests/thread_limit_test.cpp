// At the limit of threads (RLIMIT_NPROC of the daemon's user) the daemon never ends by a thread it
// could not start: it turns the work away, or fails its start with a message.
#include "testing/own_user_daemon.h"
#include "testing/test_instance.h"

#include <ntsys/scm.h>
#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

using ntsys::testing::OwnUserDaemon;
using ntsys::testing::read_text_file;

namespace {

// What the daemon's log gained since it was this long.
std::string log_since(const std::string& root, size_t length) {
    std::string log = read_text_file(root + "/ntsysd.log");
    return log.size() > length ? log.substr(length) : std::string();
}

bool exited_cleanly(int status) {
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

// Each limit from one thread up stops the start at another of the daemon's threads: the event
// log's, the one that starts services, the accept thread, the automatic services' thread, the
// discovery's. The daemon either ends with a message and a non-zero exit, or serves (once threads
// are free again) and stops cleanly.
TEST(ThreadLimit, TheDaemonStartsOrEndsWithAMessageAtEveryLimit) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the daemon as a user of its own";
    ntsys::testing::OwnUserRoot owned_root;
    const std::string& root = owned_root.path();
    ASSERT_FALSE(root.empty());
    {
        OwnUserDaemon first(RLIM_INFINITY, root);
        ASSERT_TRUE(first.serving());
        ASSERT_TRUE(first.install_test_service("Early", SERVICE_AUTO_START));
        ASSERT_TRUE(exited_cleanly(first.stop()));
    }
    const std::string refusal = "automatic services not started: start the automatic services' thread";
    bool start_failed = false, automatic_refused = false, served_fully = false;
    // Whether it served and started its automatic service.
    auto run_at = [&](rlim_t limit) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " threads");
        size_t length = read_text_file(root + "/ntsysd.log").size();
        OwnUserDaemon daemon(limit, root);
        if (!daemon.ready()) {
            EXPECT_FALSE(daemon.alive()) << "the daemon neither served nor ended";
            int status = daemon.exit_status();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "wait status " << status;
            std::string log = log_since(root, length);
            EXPECT_NE(log.find("error: cannot "), std::string::npos) << log;
            EXPECT_NE(log.find("Resource temporarily unavailable"), std::string::npos) << log;
            start_failed = true;
            // It went on past the automatic services to a later thread.
            automatic_refused = automatic_refused || log.find(refusal) != std::string::npos;
            return false;
        }
        EXPECT_TRUE(daemon.limit_threads(RLIM_INFINITY));
        EXPECT_TRUE(ntsys::testing::wait_until(
            [&] { return ntsys::testing::hello_answers_at(daemon.socket_path()); }, std::chrono::seconds(5)));
        bool refused = log_since(root, length).find(refusal) != std::string::npos;
        if (refused) {
            automatic_refused = true;
            SERVICE_STATUS status = daemon.service_status("Early");
            EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
            EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_NO_THREAD));
        }
        // The automatic start, if it went ahead, either brings the service up or says why not.
        ntsys::testing::wait_until(
            [&] {
                return refused || daemon.service_status("Early").dwCurrentState == SERVICE_RUNNING ||
                       log_since(root, length).find("did not start") != std::string::npos;
            },
            std::chrono::seconds(15));
        bool served = daemon.serving() && daemon.service_status("Early").dwCurrentState == SERVICE_RUNNING;
        EXPECT_TRUE(exited_cleanly(daemon.stop()));
        return served;
    };
    // The event logs open on a thread beside the start, so which limit leaves the automatic
    // services without their thread depends on whether that one has ended yet: rounds go on until
    // one limit has.
    for (int round = 0; round < 20 && !(automatic_refused && served_fully); ++round) {
        for (rlim_t limit = 1; limit <= 16 && !::testing::Test::HasFailure(); ++limit) {
            if (run_at(limit)) {
                served_fully = true;
                break;
            }
        }
    }
    EXPECT_TRUE(start_failed) << "no limit stopped the daemon's start";
    EXPECT_TRUE(automatic_refused) << "no limit left the automatic services without their thread";
    EXPECT_TRUE(served_fully) << "no limit let the daemon serve and start its automatic service";
}
