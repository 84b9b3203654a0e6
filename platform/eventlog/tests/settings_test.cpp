// What the registry decides for the event logs: the log size and what may be overwritten, which
// log a source writes to, who may write there, and how durable commits are.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using eventlog_test::Entry;
using ntsys::testing::TestInstance;

namespace {

// Writes event log settings into the registry and checks how the daemon then behaves towards
// ordinary API calls. The Retention cases fill a small log and look at which entries are left.
// Other tests register sources under a log's key to see where their entries go, and repeat some
// opens as an unprivileged user. The size, retention and source settings are written while the
// daemon runs, whereas the durability test restarts it before looking for the effect.
const std::string application_key = std::string(eventlog_test::eventlog_key) + "\\Application";
constexpr DWORD log_size = 64 * 1024;

struct RetentionCase {
    const char* name;
    DWORD retention;
    bool overwrites; // Whether old entries make room, or the log refuses when full.
};

// gtest uses this to show the parameter in its messages; without it the struct would be printed as
// raw bytes.
void PrintTo(const RetentionCase& c, std::ostream* out) {
    *out << c.name;
}

class Retention : public ::testing::TestWithParam<RetentionCase> {};

TEST_P(Retention, AFullLogOverwritesOnlyWhatRetentionAllows) {
    TestInstance instance;
    ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "MaxSize", log_size), ERROR_SUCCESS);
    ASSERT_EQ(eventlog_test::set_machine_dword(application_key, "Retention", GetParam().retention),
              ERROR_SUCCESS);
    Entry entry{EVENTLOG_INFORMATION_TYPE, 0, 0, {std::string(1000, 'x')}, {}};
    DWORD written = 0, error = ERROR_SUCCESS;
    // 200 entries of 1,000 characters are about three times log_size, so the log is sure to fill.
    // The increment also runs after a refused report: if entry 61 is refused, written ends at 61
    // while the log holds 60, hence the written - 1 below.
    for (; written < 200 && error == ERROR_SUCCESS; ++written) {
        entry.id = written + 1;
        error = eventlog_test::report("Filler", entry);
    }
    HANDLE log = OpenEventLogA(nullptr, "Application");
    DWORD count = 0, oldest = 0;
    ASSERT_TRUE(GetNumberOfEventLogRecords(log, &count));
    ASSERT_TRUE(GetOldestEventLogRecord(log, &oldest));
    CloseEventLog(log);
    EXPECT_LT(count, 70u) << "64 KiB hold about sixty such entries";
    if (GetParam().overwrites) {
        EXPECT_EQ(error, DWORD(ERROR_SUCCESS));
        EXPECT_GT(oldest, 1u) << "the oldest entries made room";
        // Record numbers run without gaps, so oldest + count - 1 is the newest one: 60 records
        // from 141 would end at 200.
        EXPECT_EQ(oldest + count - 1, 200u) << "the newest entries are all there";
    } else {
        EXPECT_EQ(error, DWORD(ERROR_LOG_FILE_FULL));
        EXPECT_EQ(oldest, 1u) << "nothing was overwritten";
        EXPECT_EQ(count, written - 1) << "every entry but the refused one is there";
    }
}

// With KeepSevenDays the entries are seconds old when the log fills, so none may go yet and the
// log refuses just as with NeverOverwrite. The names become part of the test names, where gtest
// wants them unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Settings, Retention,
                         ::testing::Values(RetentionCase{"OverwriteAsNeeded", 0, true},
                                           RetentionCase{"NeverOverwrite", 0xFFFFFFFFu, false},
                                           RetentionCase{"KeepSevenDays", 7 * 86400, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EventLogSettings, ASourceWritesToTheLogItIsRegisteredUnder) {
    TestInstance instance;
    std::string system_source = std::string(eventlog_test::eventlog_key) + "\\System\\Engine";
    ASSERT_EQ(eventlog_test::set_machine_string(system_source, "EventMessageFile", "/nowhere.so"),
              ERROR_SUCCESS);
    // The source is registered as "Engine" and reports as "engine", so this also covers matching
    // without regard to case.
    ASSERT_EQ(eventlog_test::report("engine", {EVENTLOG_WARNING_TYPE, 0, 5, {"to system"}, {}}), 0u);
    ASSERT_EQ(eventlog_test::report("Unregistered", {EVENTLOG_WARNING_TYPE, 0, 6, {"to application"}, {}}),
              0u);

    auto system = eventlog_test::read_log("System", EVENTLOG_FORWARDS_READ);
    // An assertion and not an expectation, because the next line indexes the first record.
    ASSERT_EQ(system.size(), 1u);
    EXPECT_EQ(system[0].header.EventID, 5u);
    EXPECT_EQ(eventlog_test::read_log("Engine", EVENTLOG_FORWARDS_READ).size(), 1u)
        << "a source names its log";
    auto application = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(application.size(), 1u);
    EXPECT_EQ(application[0].header.EventID, 6u);

    if (ntsys::testing::can_drop_privileges()) {
        // The lambda reports its finding as a number, which is checked outside it.
        int code = ntsys::testing::run_unprivileged([] {
            HANDLE source = RegisterEventSourceA(nullptr, "Engine");
            return source == nullptr && GetLastError() == ERROR_ACCESS_DENIED ? 0 : 1;
        });
        EXPECT_EQ(code, 0) << "only administrators write to logs other than Application";
    }
}

TEST(EventLogSettings, OnlyAdministratorsOpenTheSecurityLog) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance;
    std::string audit_source = std::string(eventlog_test::eventlog_key) + "\\Security\\Audit";
    ASSERT_EQ(eventlog_test::set_machine_string(audit_source, "EventMessageFile", "/nowhere.so"),
              ERROR_SUCCESS);
    // Opening the log as administrator first shows that it exists, so the refusals below are about
    // rights.
    HANDLE own = OpenEventLogA(nullptr, "Security");
    ASSERT_NE(own, nullptr) << "an administrator reads the Security log";
    CloseEventLog(own);

    // The result tells which half failed: 10 for a Security name that wasn't refused properly, 20
    // for an ordinary log that didn't open.
    int code = ntsys::testing::run_unprivileged([] {
        // By its name in any case, and through a source registered under it.
        for (const char* name : {"Security", "SECURITY", "Audit"}) {
            // Cleared each time so that the access error left by the previous name can't count for
            // this one.
            SetLastError(0);
            if (OpenEventLogA(nullptr, name) != nullptr || GetLastError() != ERROR_ACCESS_DENIED)
                return 10;
        }
        for (const char* name : {"Application", "System"}) {
            HANDLE log = OpenEventLogA(nullptr, name);
            if (!log)
                return 20;
            CloseEventLog(log);
        }
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(EventLogSettings, StrictDurabilityIsTakenAtStart) {
    TestInstance instance;
    ASSERT_EQ(eventlog_test::set_machine_string(eventlog_test::eventlog_key, "Durability", "strict"),
              ERROR_SUCCESS);
    // The setting is read when the daemon starts, so the running one has to be replaced.
    instance.stop();
    ASSERT_TRUE(instance.start());
    std::ifstream file(instance.root() + "/ntsysd.log");
    std::stringstream log;
    log << file.rdbuf();
    // The test depends on the wording of these two messages, and on both being in the file by the
    // time start() returns.
    EXPECT_NE(log.str().find("survive a crash of the daemon"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("survive a loss of power"), std::string::npos) << log.str();
    EXPECT_EQ(eventlog_test::report("AfterRestart", {}), 0u);
}

} // namespace
