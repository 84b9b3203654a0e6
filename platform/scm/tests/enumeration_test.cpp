// Enumeration: the two-call sizing, ERROR_MORE_DATA with the resume handle, the type and state
// filters, and the drivers of this computer.
#include "scm/tests/scm_fixture.h"

#include <ntsys/kernel.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

using namespace scm_test;

namespace {

// Holds its own copies of one entry, so it outlives the buffer that the entry's name and display
// name pointed into.
struct Listed {
    std::string name;
    std::string display;
    SERVICE_STATUS status;
};

// Reads the list in chunks of a buffer of the given size, following the resume handle.
std::vector<Listed> enumerate(SC_HANDLE manager, DWORD type, DWORD state, DWORD buffer_size) {
    std::vector<Listed> listed;
    std::vector<BYTE> buffer(buffer_size);
    // Zero asks for the list from its beginning; the call then moves this value on, and passing it
    // back unchanged is what makes the next round continue where the last one ended.
    DWORD resume = 0;
    // The bound turns a resume handle that does not advance into a failing comparison in the
    // caller rather than a hang.
    for (int round = 0; round < 1000; ++round) {
        DWORD needed = 0, count = 0;
        BOOL done =
            EnumServicesStatusA(manager, type, state, reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                buffer_size, &needed, &count, &resume);
        // ERROR_MORE_DATA is the expected answer for a part of the list, and the entries delivered
        // with it are valid. Another error is recorded as a failure.
        EXPECT_TRUE(done || GetLastError() == ERROR_MORE_DATA) << GetLastError();
        auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSA*>(buffer.data());
        // The names are copied into strings here because the next round writes over the same
        // buffer.
        for (DWORD i = 0; i < count; ++i)
            listed.push_back({entries[i].lpServiceName, entries[i].lpDisplayName, entries[i].ServiceStatus});
        // A round without entries has to end the loop too: a buffer too small for even the next
        // entry would give ERROR_MORE_DATA again and again with no progress.
        if (done || count == 0)
            break;
    }
    return listed;
}

// The set drops order and duplicates, so a caller that must rule out a service listed twice has to
// compare the size of the vector as well.
std::set<std::string> names_of(const std::vector<Listed>& listed) {
    std::set<std::string> names;
    for (const auto& entry : listed)
        names.insert(entry.name);
    return names;
}

// The kernel lists one registered file system per line, so the line count is the number of file
// systems. A file that cannot be opened gives 0.
size_t file_system_count() {
    std::ifstream file("/proc/filesystems");
    size_t count = 0;
    for (std::string line; std::getline(file, line);)
        ++count;
    return count;
}

} // namespace

TEST_F(ScmTest, EnumerationSizesFirstThenFillsAndResumes) {
    // Installed out of alphabetical order on purpose of the check below, which expects the list
    // sorted by name and not by creation.
    for (const char* name : {"Echo", "Alpha", "Delta", "Charlie", "Bravo"})
        install(name);
    DWORD needed = 0, count = 0, resume = 0;
    // With no buffer the call must fail, deliver no entries and still report the size of the whole
    // list.
    EXPECT_EQ(last_error_of(EnumServicesStatusA(m_manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0,
                                                &needed, &count, &resume)),
              ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    size_t texts = 0;
    // Each entry needs its name, its name followed by " display", and two terminators. Echo takes
    // 4 + 12 + 2 = 18 bytes and Charlie 7 + 15 + 2 = 24; the five together take 18 + 20 + 20 + 24
    // + 20 = 102.
    for (const char* name : {"Echo", "Alpha", "Delta", "Charlie", "Bravo"})
        texts += 2 * std::strlen(name) + std::strlen(" display") + 2;
    // The size is exact, with no padding between the fixed structures and the texts, so a change
    // in how the buffer is packed shows up here.
    EXPECT_EQ(needed, 5 * sizeof(ENUM_SERVICE_STATUSA) + texts);

    std::vector<BYTE> exact(needed);
    // Starts the second call at the first service again, whatever the sizing call left in the
    // resume handle.
    resume = 0;
    ASSERT_TRUE(EnumServicesStatusA(m_manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL,
                                    reinterpret_cast<LPENUM_SERVICE_STATUSA>(exact.data()), needed, &needed,
                                    &count, &resume));
    EXPECT_EQ(count, 5u);
    // The structures lie one after another at the front of the buffer, and their string pointers
    // are usable as long as the buffer lives.
    auto* entries = reinterpret_cast<ENUM_SERVICE_STATUSA*>(exact.data());
    EXPECT_STREQ(entries[0].lpServiceName, "Alpha") << "listed in name order";
    EXPECT_STREQ(entries[4].lpDisplayName, "Echo display");
    // Index 2 is Charlie in name order; nothing has been started, so its state is stopped.
    EXPECT_EQ(entries[2].ServiceStatus.dwCurrentState, SERVICE_STOPPED);

    // A buffer that holds about one entry at a time still yields every service once.
    auto chunked =
        enumerate(m_manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, sizeof(ENUM_SERVICE_STATUSA) + 24);
    // The 24 spare bytes are just what Charlie, the longest entry, needs for its texts. The count
    // is checked beside the set because a service repeated at a chunk boundary would vanish in the
    // set.
    EXPECT_EQ(chunked.size(), 5u);
    EXPECT_EQ(names_of(chunked), (std::set<std::string>{"Alpha", "Bravo", "Charlie", "Delta", "Echo"}));
}

TEST_F(ScmTest, EnumerationFiltersByStateAndKind) {
    ScHandle running = install("Running");
    install("Idle");
    ASSERT_TRUE(StartServiceA(running.get(), 0, nullptr));
    // The active filter looks at the current state, so the service has to be running before the
    // lists are taken.
    ASSERT_TRUE(wait_for_state(running.get(), SERVICE_RUNNING));
    EXPECT_EQ(names_of(enumerate(m_manager.get(), SERVICE_WIN32, SERVICE_ACTIVE, 4096)),
              std::set<std::string>{"Running"});
    EXPECT_EQ(names_of(enumerate(m_manager.get(), SERVICE_WIN32, SERVICE_INACTIVE, 4096)),
              std::set<std::string>{"Idle"});
    EXPECT_EQ(names_of(enumerate(m_manager.get(), SERVICE_WIN32, SERVICE_STATE_ALL, 4096)).count("EventLog"),
              0u)
        << "keys without a service type are no services";

    // The larger buffer leaves room for many drivers in one round; enumerate would follow the
    // resume handle if it did not suffice.
    auto drivers = enumerate(m_manager.get(), SERVICE_DRIVER, SERVICE_STATE_ALL, 65536);
    // A lower bound, not an equality, because kernel drivers are listed beside the file systems.
    EXPECT_GE(drivers.size(), file_system_count());
    for (const auto& driver : drivers) {
        EXPECT_TRUE(driver.status.dwServiceType == SERVICE_KERNEL_DRIVER ||
                    driver.status.dwServiceType == SERVICE_FILE_SYSTEM_DRIVER)
            << driver.name;
        EXPECT_NE(driver.name, "Running");
    }
    auto everything = enumerate(m_manager.get(), SERVICE_DRIVER | SERVICE_WIN32, SERVICE_STATE_ALL, 65536);
    // The two extra entries are Running and Idle, which shows that combining the type bits gives
    // the union of both lists without overlap.
    EXPECT_EQ(everything.size(), drivers.size() + 2);

    DWORD needed = 0, count = 0;
    // The type 0x40 lies outside SERVICE_DRIVER | SERVICE_WIN32, which is 0x3B, and must be
    // refused as a bad argument rather than answered with an empty list.
    EXPECT_EQ(last_error_of(EnumServicesStatusA(m_manager.get(), 0x40, SERVICE_STATE_ALL, nullptr, 0, &needed,
                                                &count, nullptr)),
              ERROR_INVALID_PARAMETER);
    // The state filter has the bits 1 for active and 2 for inactive, so 4 selects neither and is
    // refused.
    EXPECT_EQ(last_error_of(EnumServicesStatusA(m_manager.get(), SERVICE_WIN32, 4, nullptr, 0, &needed,
                                                &count, nullptr)),
              ERROR_INVALID_PARAMETER);
}

TEST_F(ScmTest, DriversAreQueriedButNeverDriven) {
    // Uses a file system as the sample driver because it needs no installation by the test.
    ScHandle driver = open("proc");
    ASSERT_NE(driver, nullptr) << "the proc file system is registered on every Linux computer";
    SERVICE_STATUS status{};
    ASSERT_TRUE(QueryServiceStatus(driver.get(), &status));
    EXPECT_EQ(status.dwServiceType, SERVICE_FILE_SYSTEM_DRIVER);
    EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
    DWORD needed = 0;
    // Configuration queries signal a short buffer with ERROR_INSUFFICIENT_BUFFER, unlike the
    // enumerations, which use ERROR_MORE_DATA.
    EXPECT_EQ(last_error_of(QueryServiceConfigA(driver.get(), nullptr, 0, &needed)),
              ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(QueryServiceConfigA(driver.get(), reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data()),
                                    needed, &needed));
    EXPECT_EQ(reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data())->dwServiceType,
              SERVICE_FILE_SYSTEM_DRIVER);
    // Starting and deleting are refused for lack of access, while a stop is refused as a control
    // the driver does not take; callers can tell the two apart.
    EXPECT_EQ(last_error_of(StartServiceA(driver.get(), 0, nullptr)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_error_of(DeleteService(driver.get())), ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_error_of(ControlService(driver.get(), SERVICE_CONTROL_STOP, &status)),
              ERROR_INVALID_SERVICE_CONTROL);
    // Interrogation changes nothing, so it succeeds on a driver where the stop just failed.
    EXPECT_TRUE(ControlService(driver.get(), SERVICE_CONTROL_INTERROGATE, &status));
}

namespace {

// The names EnumDependentServicesA gives, sized first; ERROR_MORE_DATA fills nothing.
std::vector<std::string> dependents(SC_HANDLE service, DWORD state) {
    // The service must have at least one dependent in the given state, since an empty list
    // succeeds at once and would fail the sizing check. The count starts at 7 so that the zero
    // below has to come from the call.
    DWORD needed = 0, count = 7;
    EXPECT_FALSE(EnumDependentServicesA(service, state, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
    EXPECT_EQ(count, 0u);
    std::vector<BYTE> buffer(needed);
    auto* entries = reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data());
    // One byte short of the full size must deliver nothing, although the earlier entries would
    // fit. There is no resume handle here to fetch a remainder with.
    EXPECT_FALSE(EnumDependentServicesA(service, state, entries, needed - 1, &needed, &count));
    EXPECT_EQ(count, 0u) << "all or nothing";
    EXPECT_TRUE(EnumDependentServicesA(service, state, entries, needed, &needed, &count)) << GetLastError();
    std::vector<std::string> names;
    for (DWORD i = 0; i < count; ++i)
        names.push_back(entries[i].lpServiceName);
    return names;
}

} // namespace

TEST_F(ScmTest, DependentsComeInStopOrderAndHoldUpTheStopOfWhatTheyNeed) {
    ScHandle root = install("Root");
    // Puts Root into the group Core and leaves the rest of its configuration as it is;
    // SERVICE_NO_CHANGE and null both mean unchanged.
    ASSERT_TRUE(ChangeServiceConfigA(root.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, "Core", nullptr, nullptr, nullptr, nullptr, nullptr));
    // The dependency list ends with an empty string, so the explicit \0 and the literal's own
    // terminator together close it.
    ScHandle mid = install("Mid", "", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "Root\0");
    ScHandle top = install("Top", "", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "Mid\0");
    // The plus sign marks a group name, so this service depends on Root indirectly, through Root's
    // membership in Core.
    ScHandle by_group = install("ByGroup", "", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "+Core\0");
    install("Unrelated");
    // Starting Top brings up Mid and Root first, which is why Root is found running without a
    // start of its own.
    ASSERT_TRUE(StartServiceA(top.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_for_state(top.get(), SERVICE_RUNNING));
    ASSERT_EQ(state_of(root.get()), SERVICE_RUNNING);

    // Mid needs Root and Top needs Mid, so Top is included as an indirect dependent and comes
    // first, ready to be stopped in list order. ByGroup was not started and is missing.
    EXPECT_EQ(dependents(root.get(), SERVICE_ACTIVE), (std::vector<std::string>{"Top", "Mid"}));
    auto all = dependents(root.get(), SERVICE_STATE_ALL);
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              (std::set<std::string>{"Top", "Mid", "ByGroup"}));
    // The position of ByGroup is left open; it has no relation to the other two, so only Top
    // before Mid is required.
    EXPECT_LT(std::find(all.begin(), all.end(), "Top"), std::find(all.begin(), all.end(), "Mid"));
    DWORD needed = 0, count = 0;
    // Nothing depends on Top, so even a null buffer of size 0 is enough and the call succeeds.
    EXPECT_TRUE(EnumDependentServicesA(top.get(), SERVICE_STATE_ALL, nullptr, 0, &needed, &count));
    EXPECT_EQ(count, 0u);
    // Listing dependents has a right of its own, which a handle opened for status alone does not
    // carry.
    ScHandle status_only = open("Root", SERVICE_QUERY_STATUS);
    EXPECT_EQ(last_error_of(
                  EnumDependentServicesA(status_only.get(), SERVICE_STATE_ALL, nullptr, 0, &needed, &count)),
              ERROR_ACCESS_DENIED);
    // Runs the command line tool against the same services, to show that it reports the same three
    // dependents.
    auto listed = ntsys::testing::run_program(ntsys::testing::program_path("sc"), {"enumdepend", "Root"});
    EXPECT_EQ(listed.exit_code, 0) << listed.errors;
    EXPECT_NE(listed.output.find("Enum: entriesRead = 3"), std::string::npos) << listed.output;
    EXPECT_NE(listed.output.find("SERVICE_NAME: Top"), std::string::npos) << listed.output;

    // Stopping works only from the top down.
    SERVICE_STATUS status{};
    EXPECT_EQ(last_error_of(ControlService(root.get(), SERVICE_CONTROL_STOP, &status)),
              ERROR_DEPENDENT_SERVICES_RUNNING);
    EXPECT_EQ(last_error_of(ControlService(mid.get(), SERVICE_CONTROL_STOP, &status)),
              ERROR_DEPENDENT_SERVICES_RUNNING);
    // The refused stops must leave the service untouched, not half stopped.
    EXPECT_EQ(state_of(root.get()), SERVICE_RUNNING);
    // Each service is waited for until it is stopped, so that it no longer holds up the stop of
    // the next one in the chain.
    for (SC_HANDLE service : {top.get(), mid.get(), root.get()}) {
        ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status)) << GetLastError();
        ASSERT_TRUE(wait_for_state(service, SERVICE_STOPPED));
    }
}
