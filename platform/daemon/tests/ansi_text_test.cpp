// An ANSI string is bytes: text that is not valid UTF-8 crosses to the daemon and back unchanged, and
// neither side's protocol library complains about it.
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/kernel.h>
#include <ntsys/scm.h>
#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8.
const char bad_source[] = "Source\xff\xfe";
// Two broken sequences: 0xe9 announces two continuation bytes but a space follows, and 0xc3 needs
// one but gets 0x28, an opening parenthesis.
const char bad_insert[] = "caf\xe9 \xc3\x28";
// An overlong form of "/", which a lenient decoder might turn into a path separator.
const char bad_service[] = "Svc\xc0\xaf";
// Continuation bytes with no lead byte before them.
const char bad_display[] = "Display \x80\x81";

TEST(AnsiText, BytesThatAreNotUtf8CrossUnchanged) {
    ntsys::testing::TestInstance instance;

    HANDLE source = RegisterEventSourceA(nullptr, bad_source);
    ASSERT_NE(source, nullptr) << GetLastError();
    LPCSTR strings[] = {bad_insert};
    EXPECT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 9, nullptr, 1, 0, strings, nullptr))
        << GetLastError();
    DeregisterEventSource(source);
    // No log has this name, and Win32 then opens the Application log, so the event reported above
    // must be found through it.
    HANDLE log = OpenEventLogA(nullptr, "Application\xff");
    ASSERT_NE(log, nullptr) << GetLastError();
    std::vector<char> buffer(4096);
    DWORD read = 0, needed = 0;
    ASSERT_TRUE(ReadEventLogA(log, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                              static_cast<DWORD>(buffer.size()), &read, &needed))
        << GetLastError();
    // Records are binary with zero bytes inside, so the string is built from the length read and
    // then searched.
    std::string record(buffer.data(), read);
    EXPECT_NE(record.find(bad_source), std::string::npos) << "the source name comes back as written";
    EXPECT_NE(record.find(bad_insert), std::string::npos) << "the insertion string comes back as written";
    CloseEventLog(log);

    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    // Cleared first, so that the code checked below can only come from the failed open.
    SetLastError(0);
    EXPECT_EQ(OpenServiceA(manager, "Missing\xff", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
    // Name, display name and command line all carry invalid bytes in this one call.
    SC_HANDLE service = CreateServiceA(manager, bad_service, bad_display, SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       "/bin/true \xff", nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
    char display[64] = {};
    DWORD size = sizeof(display);
    EXPECT_TRUE(GetServiceDisplayNameA(manager, bad_service, display, &size)) << GetLastError();
    EXPECT_STREQ(display, bad_display);
    EXPECT_TRUE(DeleteService(service));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);

    // Successful calls are not proof enough: protobuf may merely print a complaint about invalid
    // UTF-8 in a string field and carry on, so the daemon's output is searched as well.
    std::string daemon_output = ntsys::testing::read_text_file(instance.root() + "/ntsysd.out");
    EXPECT_EQ(daemon_output.find("UTF-8"), std::string::npos) << daemon_output;
    std::string daemon_log = ntsys::testing::read_text_file(instance.root() + "/ntsysd.log");
    EXPECT_EQ(daemon_log.find("dropping client"), std::string::npos) << daemon_log;
}

} // namespace
