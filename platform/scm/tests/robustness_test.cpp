// The daemon is the trust boundary: clients and services that misbehave on the wire get errors
// or lose their own connection, and nobody else notices.
#include "scm/tests/scm_fixture.h"

#include "testing/daemon_memory.h"

#include "proto/ntsys.pb.h"
#include "testing/raw_client.h"

#include <ntsys/kernel.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace scm_test;

using ntsys::testing::RawClient;

// Both clients send protocol messages directly, so the fields can hold whatever the test puts in
// them. Each bad call is checked for its own error code.
TEST_F(ScmTest, WireFieldsAreCheckedAndHandlesStayWithTheirConnection) {
    install("Present");
    RawClient first(m_instance->root()), second(m_instance->root());
    std::uint64_t manager = first.open_manager();
    ASSERT_NE(manager, 0u);

    ntsys::proto::ScmCall open_present;
    open_present.mutable_open_service()->set_manager(manager);
    open_present.mutable_open_service()->set_name("Present");
    open_present.mutable_open_service()->set_access(SERVICE_QUERY_STATUS);
    // The same message is sent on both connections. The second must refuse the manager handle that
    // belongs to the first, and the first must then accept it, so the message itself is sound.
    EXPECT_EQ(second.call(open_present), ERROR_INVALID_HANDLE)
        << "another connection's handle is no handle here";
    EXPECT_EQ(first.call(open_present), ERROR_SUCCESS);

    // Manager and access stay as set above, which leaves the name of 100000 characters as the only
    // fault.
    open_present.mutable_open_service()->set_name(std::string(100000, 'x'));
    EXPECT_EQ(first.call(open_present), ERROR_INVALID_NAME);
    ntsys::proto::ScmCall enumerate;
    enumerate.mutable_enum_services()->set_manager(manager);
    enumerate.mutable_enum_services()->set_service_type(SERVICE_WIN32);
    enumerate.mutable_enum_services()->set_service_state(SERVICE_STATE_ALL);
    // The largest 32-bit buffer size is paired with a record size of zero, and the daemon has to
    // answer with an error.
    enumerate.mutable_enum_services()->set_buffer_size(0xFFFFFFFFu);
    enumerate.mutable_enum_services()->set_record_size(0);
    EXPECT_EQ(first.call(enumerate), ERROR_INVALID_PARAMETER);
    ntsys::proto::ScmCall start;
    // This handle is valid on this connection but of the wrong kind, unlike the foreign handle
    // tried earlier.
    start.mutable_start_service()->set_handle(manager);
    EXPECT_EQ(first.call(start), ERROR_INVALID_HANDLE) << "a manager handle is no service handle";
    // A call with no body set names no operation at all.
    EXPECT_EQ(first.call(ntsys::proto::ScmCall()), ERROR_INVALID_FUNCTION);

    // The API's own clients go on unharmed.
    EXPECT_NE(open("Present"), nullptr);
}

// A header promising more than any frame may hold, or half a frame and then nothing: that start
// times out, and meanwhile another service starts and runs, as the daemon reads every channel
// without waiting for one.
TEST_F(ScmTest, ServiceThatSendsGarbageIsTimedOutAlone) {
    set_pipe_timeout(2500);
    ScHandle healthy = install("Healthy");
    for (const char* garbage : {"--garbage", "--half-frame"}) {
        SCOPED_TRACE(garbage);
        std::string name = std::string("Garbled") + (garbage + 2);
        ScHandle garbled = install(name, garbage);
        RawClient other(m_instance->root());
        ntsys::proto::ScmCall open_garbled;
        open_garbled.mutable_open_service()->set_manager(other.open_manager());
        open_garbled.mutable_open_service()->set_name(name);
        open_garbled.mutable_open_service()->set_access(SERVICE_START);
        ntsys::proto::ScmReply opened;
        ASSERT_EQ(other.call(open_garbled, &opened), ERROR_SUCCESS);
        std::atomic<bool> garbled_returned{false};
        DWORD garbled_error = 0;
        std::thread garbled_start([&] {
            ntsys::proto::ScmCall start;
            start.mutable_start_service()->set_handle(opened.handle().handle());
            garbled_error = other.call(start);
            garbled_returned = true;
        });
        EXPECT_TRUE(wait_for_state(garbled.get(), SERVICE_START_PENDING));
        EXPECT_TRUE(StartServiceA(healthy.get(), 0, nullptr)) << GetLastError();
        EXPECT_TRUE(wait_for_state(healthy.get(), SERVICE_RUNNING));
        EXPECT_FALSE(garbled_returned) << "the healthy service ran only once the garbled start was over";
        garbled_start.join();
        EXPECT_EQ(garbled_error, static_cast<DWORD>(ERROR_SERVICE_REQUEST_TIMEOUT));
        EXPECT_EQ(state_of(garbled.get()), SERVICE_STOPPED);
        SERVICE_STATUS status{};
        EXPECT_TRUE(ControlService(healthy.get(), SERVICE_CONTROL_STOP, &status));
        EXPECT_TRUE(wait_for_state(healthy.get(), SERVICE_STOPPED));
    }
}

TEST_F(ScmTest, ControlAnswersNobodyAskedForAreDropped) {
    // 3000 answers of 60 KB each: kept, they would grow the daemon by some 180 MB.
    // A daemon of its own, so that freed answers leave its memory at once under the sanitizer too.
    m_manager.reset();
    // The old manager handle is already closed when its daemon ends. The memory setting must come
    // before SetUp, which starts the new daemon and opens a new manager handle.
    m_instance.reset();
    ntsys::testing::free_memory_at_once_in_daemons_started_from_here();
    SetUp();
    ScHandle flooding = install("Flooding", "--flood 3000");
    // The baseline is taken after the install and before the start, so the difference covers the
    // flood.
    long before = ntsys::testing::resident_kib(m_instance->daemon_pid());
    ASSERT_GT(before, 0);
    ASSERT_TRUE(StartServiceA(flooding.get(), 0, nullptr)) << GetLastError();
    ASSERT_TRUE(wait_for_state(flooding.get(), SERVICE_PAUSED, 60000)) << "every answer was read";
    long growth = ntsys::testing::resident_kib(m_instance->daemon_pid()) - before;
    // The limit is 49152 KiB, less than a third of what keeping the answers would cost, which
    // leaves room for ordinary growth.
    EXPECT_LT(growth, 48 * 1024) << "KiB kept after the flood";
    SERVICE_STATUS status{};
    EXPECT_TRUE(ControlService(flooding.get(), SERVICE_CONTROL_INTERROGATE, &status))
        << "real answers still match";
    EXPECT_TRUE(ControlService(flooding.get(), SERVICE_CONTROL_STOP, &status));
    EXPECT_TRUE(wait_for_state(flooding.get(), SERVICE_STOPPED));
}
