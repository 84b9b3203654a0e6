// A caller who is no administrator may look but not touch.
#include "scm/tests/scm_fixture.h"

#include <ntsys/kernel.h>

using namespace scm_test;

// The checks run as another user and report by number: failed_step is the first check that did not
// hold, or 0 when all did. A refusal counts only if the call fails and the error is
// ERROR_ACCESS_DENIED.
TEST_F(ScmTest, NonAdministratorsEnumerateAndQueryOnly) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    ScHandle service = install("Guarded");
    ASSERT_TRUE(StartServiceA(service.get(), 0, nullptr));
    ASSERT_TRUE(wait_for_state(service.get(), SERVICE_RUNNING));
    int failed_step = ntsys::testing::run_unprivileged([] {
        if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS) || GetLastError() != ERROR_ACCESS_DENIED)
            return 1;
        if (OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE) ||
            GetLastError() != ERROR_ACCESS_DENIED)
            return 2;
        SC_HANDLE manager =
            OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE);
        if (!manager)
            return 3;
        DWORD needed = 0, count = 0;
        // No buffer is offered, so ERROR_MORE_DATA with a nonzero size shows that the enumeration
        // was permitted and found something to return.
        if (EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count,
                                nullptr) ||
            GetLastError() != ERROR_MORE_DATA || needed == 0)
            return 4;
        // Rights are requested one at a time, so that one wrongly granted cannot hide behind the
        // refusal of another.
        for (DWORD right : {SERVICE_START, SERVICE_STOP, SERVICE_PAUSE_CONTINUE, SERVICE_USER_DEFINED_CONTROL,
                            SERVICE_CHANGE_CONFIG, static_cast<DWORD>(DELETE), SERVICE_ALL_ACCESS}) {
            if (OpenServiceA(manager, "Guarded", right) || GetLastError() != ERROR_ACCESS_DENIED)
                return 5;
        }
        SC_HANDLE service = OpenServiceA(manager, "Guarded", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
        SERVICE_STATUS status{};
        if (!service || !QueryServiceStatus(service, &status) || status.dwCurrentState != SERVICE_RUNNING)
            return 6;
        // Complaining about the buffer size, not about access, shows that the configuration may be
        // read.
        if (QueryServiceConfigA(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
            return 7;
        // This handle was opened with query rights only, so stop and delete must be refused on an
        // otherwise valid handle.
        if (ControlService(service, SERVICE_CONTROL_STOP, &status) || GetLastError() != ERROR_ACCESS_DENIED)
            return 8;
        if (DeleteService(service) || GetLastError() != ERROR_ACCESS_DENIED)
            return 9;
        CloseServiceHandle(service);
        CloseServiceHandle(manager);
        return 0;
    });
    EXPECT_EQ(failed_step, 0);
    // Seen through the administrator's handle, the refused stop had no effect.
    EXPECT_EQ(state_of(service.get()), SERVICE_RUNNING);
}
