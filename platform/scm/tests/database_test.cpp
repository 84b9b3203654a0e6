// The service database: creation rules, configuration queries with the buffer-size protocol,
// changes, name lookups and the errors of bad handles and names.
#include "scm/tests/scm_fixture.h"

#include <ntsys/kernel.h>
#include <ntsys/registry.h>

#include <sqlite3.h>

#include <cstring>
#include <future>

using namespace scm_test;

namespace {

// Walks the buffer-size protocol on the way to the result: a size of zero must fail and report the
// bytes needed, one byte less than that must still fail, and exactly that many must succeed. Every
// test that reads a configuration through here therefore checks the size boundary too.
std::vector<BYTE> query_config(SC_HANDLE service) {
    DWORD needed = 0;
    // A real byte gives the first call a valid pointer, while the size of 0 passed with it says
    // that nothing may be written there.
    BYTE one = 0;
    EXPECT_FALSE(QueryServiceConfigA(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(&one), 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    EXPECT_FALSE(QueryServiceConfigA(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data()),
                                     needed - 1, &needed));
    EXPECT_TRUE(QueryServiceConfigA(service, reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data()), needed,
                                    &needed))
        << GetLastError();
    return buffer;
}

// The result is a view of the buffer, and its text members are addresses inside that same storage.
// The vector must outlive every use of it, so callers keep the buffer in a named variable.
const QUERY_SERVICE_CONFIGA& config_in(const std::vector<BYTE>& buffer) {
    return *reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buffer.data());
}

// Accepts a text only if it starts after the fixed structure and before the end of the buffer. A
// pointer to the structure itself, to the end or to memory elsewhere gives false; only the first
// byte of the text is checked.
bool points_into(const std::vector<BYTE>& buffer, const char* text) {
    auto* at = reinterpret_cast<const BYTE*>(text);
    return at >= buffer.data() + sizeof(QUERY_SERVICE_CONFIGA) && at < buffer.data() + buffer.size();
}

} // namespace

// Follows one service from creation through the query to the registry, so that the packed
// structure and the stored values are checked against the same input.
TEST_F(ScmTest, ConfigurationComesBackPackedInTheCallersBuffer) {
    ScHandle first = install("First");
    // The two type flags combine to 0x10 | 0x100 = 0x110, the number expected below. In the
    // dependency list the literal's own terminator supplies the second zero that ends it. Second
    // is not installed by this test, and the creation is still expected to succeed.
    ScHandle service(CreateServiceA(
        m_manager.get(), "Configured", "Configured Service", SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_SEVERE,
        "\"/opt/some where/prog.exe\" -x", nullptr, nullptr, "First\0Second\0", nullptr, nullptr));
    ASSERT_NE(service, nullptr) << GetLastError();
    auto buffer = query_config(service.get());
    const auto& config = config_in(buffer);
    EXPECT_EQ(config.dwServiceType, 0x110u);
    EXPECT_EQ(config.dwStartType, SERVICE_DEMAND_START);
    EXPECT_EQ(config.dwErrorControl, SERVICE_ERROR_SEVERE);
    EXPECT_STREQ(config.lpBinaryPathName, "\"/opt/some where/prog.exe\" -x");
    EXPECT_STREQ(config.lpLoadOrderGroup, "");
    EXPECT_EQ(config.dwTagId, 0u);
    EXPECT_STREQ(config.lpDependencies, "First");
    // The list is packed with its terminators: "First" takes 5 characters and one zero, so the
    // next name begins at offset 6.
    EXPECT_STREQ(config.lpDependencies + 6, "Second");
    EXPECT_STREQ(config.lpServiceStartName, "LocalSystem");
    EXPECT_STREQ(config.lpDisplayName, "Configured Service");
    // Equal texts alone would not show where they are stored; this makes sure they live in the
    // caller's buffer, after the structure.
    for (const char* text : {config.lpBinaryPathName, config.lpDependencies, config.lpDisplayName})
        EXPECT_TRUE(points_into(buffer, text));

    // The registry holds the database: the values as a program would read them.
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Configured", 0,
                            KEY_READ, &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof(value);
    EXPECT_EQ(RegQueryValueExA(key, "Type", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 0x110u);
    char multi[64] = {};
    // The size is both input and output, and the query before left the size of a DWORD in it, so
    // it has to be set to the new buffer's capacity again.
    size = sizeof(multi);
    EXPECT_EQ(RegQueryValueExA(key, "DependOnService", nullptr, &type, reinterpret_cast<BYTE*>(multi), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_MULTI_SZ);
    // The stored bytes are counted with each terminator: 5 + 1 for First, 6 + 1 for Second and 1
    // for the end of the list make 14. The explicit length is needed because a string built from
    // the bare literal would stop at the first zero.
    EXPECT_EQ(std::string(multi, size), std::string("First\0Second\0\0", 14));
    RegCloseKey(key);
}

// Each field is replaced only when it is passed; dependencies passed as "" are all removed.
TEST_F(ScmTest, ChangeLeavesWhatIsNotPassed) {
    ScHandle service = install("Partial", "", SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, "First\0");
    // Gives the load order group and the account values other than their defaults, so that the
    // next change, which passes nothing, has something it could wrongly reset.
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, "Core", nullptr, nullptr, ".\\Operator", nullptr, nullptr))
        << GetLastError();
    auto before = query_config(service.get());
    // The path and display name came from the fixture, so they are remembered from the query
    // rather than spelled out, and compared by content with those in a later buffer.
    std::string binary_path = config_in(before).lpBinaryPathName;
    std::string display_name = config_in(before).lpDisplayName;
    // Nothing is passed at all: SERVICE_NO_CHANGE for the numbers and null for the texts. The call
    // must still succeed and leave each field checked below as it was.
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr))
        << GetLastError();
    auto kept = query_config(service.get());
    EXPECT_EQ(config_in(kept).dwServiceType, DWORD(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config_in(kept).dwStartType, DWORD(SERVICE_DEMAND_START));
    EXPECT_EQ(config_in(kept).lpBinaryPathName, binary_path);
    EXPECT_STREQ(config_in(kept).lpLoadOrderGroup, "Core");
    EXPECT_STREQ(config_in(kept).lpDependencies, "First");
    EXPECT_STREQ(config_in(kept).lpServiceStartName, ".\\Operator");
    EXPECT_EQ(config_in(kept).lpDisplayName, display_name);

    // An empty text is a value, unlike null. The group and the dependencies become empty, while
    // the account falls back to LocalSystem.
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, "", nullptr, "", "", nullptr, nullptr))
        << GetLastError();
    auto cleared = query_config(service.get());
    EXPECT_STREQ(config_in(cleared).lpLoadOrderGroup, "");
    EXPECT_STREQ(config_in(cleared).lpDependencies, "");
    EXPECT_STREQ(config_in(cleared).lpServiceStartName, "LocalSystem") << "an empty account is the system's";
}

// Covers what a change does beyond the stored fields: a disabled service refuses to start, the
// display name index follows a rename, and refused changes report their own errors.
TEST_F(ScmTest, ChangedConfigurationIsKeptAndChecked) {
    ScHandle other = install("Other");
    ScHandle service = install("Changing");
    ASSERT_TRUE(ChangeServiceConfigA(service.get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, "", nullptr, nullptr, "Renamed"))
        << GetLastError();
    auto buffer = query_config(service.get());
    EXPECT_EQ(config_in(buffer).dwStartType, SERVICE_DISABLED);
    EXPECT_EQ(config_in(buffer).dwServiceType, SERVICE_WIN32_OWN_PROCESS) << "unchanged";
    EXPECT_STREQ(config_in(buffer).lpDisplayName, "Renamed");
    EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), ERROR_SERVICE_DISABLED);
    // The new display name finds the service; the old one is free for another.
    char key_name[64] = {};
    DWORD size = sizeof(key_name);
    // The lookup is made in capitals although the name was set as "Renamed", so it also shows that
    // display names are matched without regard to case.
    ASSERT_TRUE(GetServiceKeyNameA(m_manager.get(), "RENAMED", key_name, &size)) << GetLastError();
    EXPECT_STREQ(key_name, "Changing");
    size = sizeof(key_name);
    EXPECT_EQ(last_error_of(GetServiceKeyNameA(m_manager.get(), "Changing display", key_name, &size)),
              ERROR_SERVICE_DOES_NOT_EXIST);
    // Other can take "Changing display" only if the rename above really released it.
    EXPECT_TRUE(ChangeServiceConfigA(other.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     "Changing display"))
        << GetLastError();
    // Moves Other on to "Other display", which one of the refused changes below needs to be in use
    // by a different service.
    EXPECT_TRUE(ChangeServiceConfigA(other.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "Other display"))
        << GetLastError();

    struct Case {
        DWORD type, start;
        const char* display;
        DWORD error;
    };
    // Each case passes a single unacceptable value and leaves the rest unchanged, so the error can
    // come only from that value. The last two differ in what they collide with: "Other display" is
    // another service's display name, "Other" is its key name, and both are refused as duplicates.
    for (Case bad :
         {Case{SERVICE_KERNEL_DRIVER, SERVICE_NO_CHANGE, nullptr, ERROR_INVALID_PARAMETER},
          Case{SERVICE_NO_CHANGE, SERVICE_BOOT_START, nullptr, ERROR_INVALID_PARAMETER},
          Case{SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, "Other display", ERROR_DUPLICATE_SERVICE_NAME},
          Case{SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, "Other", ERROR_DUPLICATE_SERVICE_NAME}}) {
        EXPECT_EQ(
            last_error_of(ChangeServiceConfigA(service.get(), bad.type, bad.start, SERVICE_NO_CHANGE, nullptr,
                                               nullptr, nullptr, nullptr, nullptr, nullptr, bad.display)),
            bad.error);
    }
    // The same service is opened again with only the right to query, since the handle from the
    // installation was able to change it. The values passed are valid, so the refusal comes from
    // the handle's rights.
    ScHandle read_only = open("Changing", SERVICE_QUERY_CONFIG);
    EXPECT_EQ(last_error_of(ChangeServiceConfigA(read_only.get(), SERVICE_NO_CHANGE, SERVICE_DEMAND_START,
                                                 SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr)),
              ERROR_ACCESS_DENIED);
}

// Each row breaks one rule of creation against a single installed service. New appears in four
// rows, so a refused creation must leave nothing behind, or a later row could meet an existing
// service instead of its own error.
TEST_F(ScmTest, CreationRefusesBadAndDuplicateServices) {
    ScHandle existing = install("Existing");
    struct Case {
        const char* name;
        const char* display;
        DWORD type, start;
        const char* path;
        DWORD error;
    };
    const DWORD own = SERVICE_WIN32_OWN_PROCESS;
    // The first two rows show that key names collide regardless of case, and the third that a new
    // key name does not help when the display name is taken. The start type 9 lies outside the
    // defined values, which run from 0 to 4.
    for (Case bad : {Case{"Existing", nullptr, own, SERVICE_DEMAND_START, "/bin/true", ERROR_SERVICE_EXISTS},
                     Case{"existing", "x", own, SERVICE_DEMAND_START, "/bin/true", ERROR_SERVICE_EXISTS},
                     Case{"New", "Existing display", own, SERVICE_DEMAND_START, "/bin/true",
                          ERROR_DUPLICATE_SERVICE_NAME},
                     Case{"a\\b", nullptr, own, SERVICE_DEMAND_START, "/bin/true", ERROR_INVALID_NAME},
                     Case{"", nullptr, own, SERVICE_DEMAND_START, "/bin/true", ERROR_INVALID_NAME},
                     Case{"New", nullptr, SERVICE_FILE_SYSTEM_DRIVER, SERVICE_DEMAND_START, "/bin/true",
                          ERROR_INVALID_PARAMETER},
                     Case{"New", nullptr, own, 9, "/bin/true", ERROR_INVALID_PARAMETER},
                     Case{"New", nullptr, own, SERVICE_DEMAND_START, "", ERROR_INVALID_PARAMETER}}) {
        ScHandle service(CreateServiceA(m_manager.get(), bad.name, bad.display, SERVICE_ALL_ACCESS, bad.type,
                                        bad.start, SERVICE_ERROR_NORMAL, bad.path, nullptr, nullptr, nullptr,
                                        nullptr, nullptr));
        EXPECT_EQ(service, nullptr) << bad.name;
        EXPECT_EQ(GetLastError(), bad.error) << bad.name;
    }
    // The service names itself as its dependency, the shortest possible cycle, which has to be
    // found although the service does not exist yet.
    ScHandle self_dependent(CreateServiceA(
        m_manager.get(), "Loop", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
        SERVICE_ERROR_NORMAL, "/bin/true", nullptr, nullptr, "Loop\0", nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CIRCULAR_DEPENDENCY);
}

TEST_F(ScmTest, NamesTranslateBothWaysWithTheSizeProtocol) {
    ScHandle service = install("Lookup");
    char buffer[64] = {};
    // Three characters cannot hold the 14 of "Lookup display", so the call fails and writes 14
    // into the size. That count leaves out the terminator, so a caller needs one more character
    // than it is told.
    DWORD size = 3;
    EXPECT_EQ(last_error_of(GetServiceDisplayNameA(m_manager.get(), "lookup", buffer, &size)),
              ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, std::strlen("Lookup display"));
    // Each call overwrites the size, so the full capacity is restored before every further lookup.
    size = sizeof(buffer);
    ASSERT_TRUE(GetServiceDisplayNameA(m_manager.get(), "lookup", buffer, &size));
    EXPECT_STREQ(buffer, "Lookup display");
    size = sizeof(buffer);
    ASSERT_TRUE(GetServiceKeyNameA(m_manager.get(), "LOOKUP DISPLAY", buffer, &size));
    EXPECT_STREQ(buffer, "Lookup");
    size = sizeof(buffer);
    EXPECT_EQ(last_error_of(GetServiceKeyNameA(m_manager.get(), "Nobody", buffer, &size)),
              ERROR_SERVICE_DOES_NOT_EXIST);
}

// Goes from the manager to the service handle: bad machine and database names first, then values
// that are no service handle, then real handles without the right, and last a handle already
// closed.
TEST_F(ScmTest, ManagerAndHandleErrorsAreTheWindowsOnes) {
    EXPECT_EQ(OpenSCManagerA("\\\\FAR AWAY", nullptr, SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
    // ServicesFailed is recognised as a database name that has no database here, whereas an
    // unknown name such as Elsewhere is an invalid name. The two errors must stay distinct.
    EXPECT_EQ(OpenSCManagerA(nullptr, "ServicesFailed", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_DATABASE_DOES_NOT_EXIST);
    EXPECT_EQ(OpenSCManagerA(nullptr, "Elsewhere", SC_MANAGER_CONNECT), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
    ScHandle active(OpenSCManagerA(nullptr, "servicesactive", SC_MANAGER_CONNECT));
    EXPECT_NE(active, nullptr);

    EXPECT_EQ(OpenServiceA(m_manager.get(), "Missing", SERVICE_QUERY_STATUS), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
    SERVICE_STATUS status{};
    // The manager handle is open and valid but of the wrong kind, which must give the same error
    // as a value that was never handed out, as in the close that follows.
    EXPECT_EQ(last_error_of(QueryServiceStatus(m_manager.get(), &status)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(last_error_of(CloseServiceHandle(reinterpret_cast<SC_HANDLE>(0x1234))), ERROR_INVALID_HANDLE);

    ScHandle service = install("Rights");
    // A second handle to the same service carries only the status right. Access belongs to the
    // handle, so the wider one held in service must not help it.
    ScHandle status_only = open("Rights", SERVICE_QUERY_STATUS);
    EXPECT_EQ(last_error_of(StartServiceA(status_only.get(), 0, nullptr)), ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_error_of(ControlService(status_only.get(), SERVICE_CONTROL_STOP, &status)),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(last_error_of(DeleteService(status_only.get())), ERROR_ACCESS_DENIED);
    DWORD needed = 0;
    // A null buffer of size 0 would otherwise be answered with the size needed. The missing right
    // has to be reported first, so that nothing about the configuration is told.
    EXPECT_EQ(last_error_of(QueryServiceConfigA(status_only.get(), nullptr, 0, &needed)),
              ERROR_ACCESS_DENIED);
    // Releasing takes the value away from its ScHandle, which would otherwise close it a second
    // time at the end of the test. The plain value is kept to show that it stays invalid after the
    // close.
    SC_HANDLE closed = status_only.release();
    ASSERT_TRUE(CloseServiceHandle(closed));
    EXPECT_EQ(last_error_of(QueryServiceStatus(closed, &status)), ERROR_INVALID_HANDLE);
}

// A service write that waits for the registry holds up only its own caller: another user's
// enumeration is answered meanwhile, and the write lands once the registry is free.
TEST_F(ScmTest, EnumerationIsAnsweredWhileAServiceWriteWaitsForTheRegistry) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    // The returned handle is dropped at once, but the service stays in the database; it is the one
    // entry that the enumeration below has to count.
    install("Listed");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((m_instance->root() + "/registry.db").c_str(), &db), SQLITE_OK);
    // The daemon may be writing (the install's commit, a checkpoint) just then: wait for it.
    sqlite3_busy_timeout(db, 10000);
    // BEGIN IMMEDIATE takes SQLite's write lock right away instead of at the first write, so the
    // registry is blocked before the creation starts even though this transaction changes nothing.
    ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    // The creation runs on its own thread because it is expected to block until the rollback
    // below, which this thread has to perform.
    auto creating = std::async(std::launch::async, [this] {
        ScHandle created(CreateServiceA(m_manager.get(), "Waiting", nullptr, SERVICE_ALL_ACCESS,
                                        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                        "/bin/true", nullptr, nullptr, nullptr, nullptr, nullptr));
        return created ? ERROR_SUCCESS : GetLastError();
    });
    // Still being unfinished after 300 ms is the expected outcome. A creation that returned
    // sooner, by success or by failure, would leave the enumeration with nothing to be held up by.
    ASSERT_EQ(creating.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the creation did not wait for the registry";
    // The enumeration acts as another user with a manager handle of its own and reports through
    // its result, 0 for success. It must see exactly one service: Listed is there, and Waiting
    // must not show before its write has landed.
    auto listing = std::async(std::launch::async, [] {
        return ntsys::testing::run_unprivileged([] {
            SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ENUMERATE_SERVICE);
            std::vector<BYTE> buffer(65536);
            DWORD needed = 0, count = 0;
            BOOL listed = EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL,
                                              reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()),
                                              static_cast<DWORD>(buffer.size()), &needed, &count, nullptr);
            return listed && count == 1 ? 0 : 1;
        });
    });
    // The answer is recorded while the lock is still held, as after the rollback a late
    // enumeration could no longer be told from a prompt one. The check itself waits until the lock
    // is gone, so both threads can finish whatever the outcome.
    bool answered = listing.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_TRUE(answered) << "the enumeration waited behind the registry write";
    EXPECT_EQ(listing.get(), 0);
    // With the lock released the waiting creation must complete without an error, and opening the
    // service by name then confirms that it was really stored.
    EXPECT_EQ(creating.get(), ERROR_SUCCESS);
    EXPECT_NE(open("Waiting"), nullptr);
}
