// Eight writers each write 10,000 entries while the daemon is killed at a random moment: after a
// restart every acknowledged entry is there, in order, and none is there twice.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <thread>

// The test starts writer processes that note acknowledged entries in files under the instance's
// root, and uses the total size of those files to decide when to send SIGKILL to the daemon. The
// writers must have ended before the daemon starts again, so that the files are final and nothing
// new enters the log. Then each writer's file is compared with its entries in the log, and the
// log's counts and numbering are checked.
extern char** environ;

using ntsys::testing::TestInstance;

namespace {

constexpr int writer_count = 8;
constexpr int entries_per_writer = 10000;

pid_t spawn_writer(int index, const std::string& ack_file) {
    std::vector<std::string> arguments = {EVENTLOG_TEST_WRITER, std::to_string(index),
                                          std::to_string(entries_per_writer), ack_file};
    // These pointers lead into the strings of arguments, which must therefore stay unchanged until
    // the spawn returns. The list has to end with a null pointer.
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns its error number directly, 0 meaning success, and takes argv[0] as a
    // path without searching PATH. Passing environ gives the writer this process's environment.
    return ::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// Waits for every writer; kills the ones still running at the deadline and says so.
bool wait_for_writers(std::vector<pid_t>& writers) {
    bool all = ntsys::testing::wait_until(
        [&] {
            for (pid_t& pid : writers) {
                int status;
                // WNOHANG makes waitpid return 0 for a writer still running. A reaped one is set
                // to -1 so that its pid is neither waited for nor killed later.
                if (pid > 0 && ::waitpid(pid, &status, WNOHANG) == pid)
                    pid = -1;
            }
            return std::all_of(writers.begin(), writers.end(), [](pid_t pid) { return pid <= 0; });
        },
        std::chrono::seconds(30));
    for (pid_t pid : writers) {
        // Only writers that missed the deadline still have a positive pid. The blocking waitpid
        // after the kill reaps them, and the result stays false.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    return all;
}

std::string ack_file(const std::string& root, int writer) {
    return root + "/acks." + std::to_string(writer);
}

std::uintmax_t acknowledged_bytes(const std::string& root) {
    std::uintmax_t total = 0;
    for (int w = 0; w < writer_count; ++w) {
        std::error_code ignored;
        auto size = std::filesystem::file_size(ack_file(root, w), ignored);
        // A file that does not exist yet counts as 0. On error file_size returns the largest
        // uintmax_t, which would wrap the total if it were added.
        total += ignored ? 0 : size;
    }
    return total;
}

// Whether the acknowledgements reach `bytes`, waiting as long as they keep coming.
bool reached_while_progressing(const std::string& root, std::uintmax_t bytes) {
    constexpr auto stall = std::chrono::seconds(15);
    constexpr auto at_most = std::chrono::seconds(240);
    auto start = std::chrono::steady_clock::now();
    std::uintmax_t seen = acknowledged_bytes(root);
    auto last_progress = start;
    for (;;) {
        std::uintmax_t now_seen = acknowledged_bytes(root);
        auto now = std::chrono::steady_clock::now();
        if (now_seen >= bytes)
            return true;
        if (now_seen != seen) {
            seen = now_seen;
            last_progress = now;
        }
        if (now - last_progress > stall || now - start > at_most) {
            std::printf("acknowledged %ju of %ju bytes after %lld s\n", now_seen, bytes,
                        static_cast<long long>(
                            std::chrono::duration_cast<std::chrono::seconds>(now - start).count()));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

long acknowledged_count(const std::string& ack_file) {
    std::ifstream file(ack_file);
    long count = 0;
    for (std::string line; std::getline(file, line); ++count) {
        if (line != std::to_string(count))
            return -1;
    }
    return count;
}

TEST(EventLogCrash, EveryAcknowledgedEntrySurvivesAKill) {
    TestInstance instance;
    std::vector<pid_t> writers;
    for (int i = 0; i < writer_count; ++i) {
        writers.push_back(spawn_writer(i, ack_file(instance.root(), i)));
        ASSERT_GT(writers.back(), 0);
    }
    // A random point of the writing, measured in acknowledged bytes so that it falls inside the
    // writing however fast the machine is: all acknowledgements together take about 390 kB.
    std::mt19937 random(std::random_device{}());
    auto kill_at = std::uniform_int_distribution<std::uintmax_t>(10'000, 350'000)(random);
    // A slow machine (a sanitizer's build under load) only takes longer; the writers have stalled
    // when no acknowledgement at all comes for a while.
    ASSERT_TRUE(reached_while_progressing(instance.root(), kill_at)) << "the writers stalled";
    instance.stop(SIGKILL);
    ASSERT_TRUE(wait_for_writers(writers)) << "a writer hung after the daemon died";
    ASSERT_TRUE(instance.start());

    auto records = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    std::map<std::string, std::vector<DWORD>> written; // Per writer, entry numbers in log order.
    for (size_t i = 0; i < records.size(); ++i) {
        ASSERT_EQ(records[i].header.RecordNumber, i + 1) << "record numbers run without gaps";
        ASSERT_EQ(records[i].strings.size(), 2u);
        written[records[i].strings[0]].push_back(records[i].header.EventID);
    }
    long total_acknowledged = 0;
    for (int w = 0; w < writer_count; ++w) {
        long acknowledged = acknowledged_count(ack_file(instance.root(), w));
        ASSERT_GE(acknowledged, 0);
        total_acknowledged += acknowledged;
        const auto& entries = written["writer " + std::to_string(w)];
        for (size_t i = 0; i < entries.size(); ++i)
            ASSERT_EQ(entries[i], i) << "writer " << w << ": in order, none twice, none missing";
        EXPECT_GE(static_cast<long>(entries.size()), acknowledged) << "writer " << w << " lost an entry";
        EXPECT_LE(static_cast<long>(entries.size()), acknowledged + 1)
            << "at most the one in flight is extra";
    }
    std::printf("killed after %ju bytes of acknowledgements: %ld entries acknowledged, %zu in the log\n",
                kill_at, total_acknowledged, records.size());

    HANDLE log = OpenEventLogA(nullptr, "Application");
    DWORD count = 0, oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count) && GetOldestEventLogRecord(log, &oldest));
    CloseEventLog(log);
    EXPECT_EQ(count, records.size()) << "the kept count agrees with the entries after the kill";
    EXPECT_EQ(oldest, records.empty() ? 0u : 1u);

    ASSERT_EQ(eventlog_test::report("AfterRestart", {}), 0u);
    auto newest = eventlog_test::read_log("Application", EVENTLOG_BACKWARDS_READ);
    ASSERT_FALSE(newest.empty());
    EXPECT_EQ(newest.front().header.RecordNumber, records.size() + 1)
        << "numbering goes on after the restart";
}

} // namespace
