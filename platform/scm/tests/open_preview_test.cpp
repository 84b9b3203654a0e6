// Opens after a listing: answered from one look at the manager, opened on the daemon when used,
// with the daemon's rights and its newest configuration after any change through the connection.
#include "scm/tests/scm_fixture.h"

#include "client/daemon_connection.h"

#include <ntsys/kernel.h>

#include <vector>

using namespace scm_test;

namespace {

// Lists every service the way a console does: size, then the whole list.
void list_services(SC_HANDLE manager) {
    // The first call only finds the size; the second has to start at resume 0 again to fetch the
    // list whole.
    DWORD needed = 0, count = 0, resume = 0;
    EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &count, &resume);
    std::vector<BYTE> buffer(needed);
    resume = 0;
    EXPECT_TRUE(EnumServicesStatusA(manager, SERVICE_WIN32, SERVICE_STATE_ALL,
                                    reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()), needed, &needed,
                                    &count, &resume))
        << GetLastError();
}

// The start type as QueryServiceConfigA reads it, sizing first; 0 when it fails.
DWORD start_type_of(SC_HANDLE service) {
    DWORD needed = 0;
    // The sizing call must fail with exactly this error. An unexpected success counts as failure
    // too, since there would be no size to work with.
    if (QueryServiceConfigA(service, nullptr, 0, &needed) || GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    std::vector<BYTE> buffer(needed);
    auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGA>(buffer.data());
    // The tests expect start types 2, 3 and 4, so the 0 of a failure cannot pass for one of them.
    return QueryServiceConfigA(service, config, needed, &needed) ? config->dwStartType : 0;
}

// Lists the services and opens "Opener", which takes the look that answers the next opens.
void list_and_open_one(SC_HANDLE manager) {
    list_services(manager);
    // The handle closes on return, so later opens rely on what the connection remembers and not on
    // this handle. The caller must have installed "Opener" first.
    ScHandle opener(OpenServiceA(manager, "Opener", SERVICE_ALL_ACCESS));
    EXPECT_NE(opener, nullptr) << GetLastError();
}

// Changes the start type alone, since SERVICE_NO_CHANGE and null leave the other settings as they
// are. The error of a failed call stays available to the caller.
bool change_start_type(SC_HANDLE service, DWORD start_type) {
    return ChangeServiceConfigA(service, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr);
}

} // namespace

// Opens and queries of the listed services one after another, as a console's refresh makes them;
// their start types and the round trips they took.
struct Opened {
    std::vector<DWORD> start_types;
    std::uint64_t round_trips = 0;
};
Opened open_each(SC_HANDLE manager, const std::vector<std::string>& names) {
    // Lists before the counter is read, so the cost of the listing itself is not part of the
    // result.
    list_services(manager);
    Opened run;
    std::uint64_t before = ntsys::client::round_trips();
    for (const auto& name : names) {
        // The handle closes at the end of each pass, so whatever opening, querying and closing
        // cost falls between the two readings of the counter.
        ScHandle service(OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS));
        EXPECT_NE(service, nullptr) << name << ": error " << GetLastError();
        run.start_types.push_back(start_type_of(service.get()));
    }
    run.round_trips = ntsys::client::round_trips() - before;
    return run;
}

TEST_F(ScmTest, OpensAndQueriesAfterAListingCostTheSameForThreeServicesAsForSix) {
    const DWORD types[] = {SERVICE_AUTO_START, SERVICE_DISABLED, SERVICE_DEMAND_START};
    std::vector<std::string> names;
    std::vector<DWORD> expected;
    for (int i = 0; i < 6; ++i) {
        names.push_back("Listed" + std::to_string(i));
        // The three types repeat, so Listed0 and Listed3 start automatically, Listed1 and Listed4
        // are disabled, and Listed2 and Listed5 start on demand. Neighbours differ, so an answer
        // given for the wrong service would show.
        expected.push_back(types[i % 3]);
        install(names.back(), "", SERVICE_WIN32_OWN_PROCESS, types[i % 3]);
    }
    // Each run makes its own listing, so the second does not profit from what the first had
    // fetched.
    Opened three = open_each(m_manager.get(), {names.begin(), names.begin() + 3});
    Opened six = open_each(m_manager.get(), names);
    // Equal counts mean the cost does not grow with the number of services; one round trip per
    // service would give a difference of at least three.
    EXPECT_EQ(six.round_trips, three.round_trips);
    EXPECT_EQ(three.start_types, std::vector<DWORD>(expected.begin(), expected.begin() + 3));
    EXPECT_EQ(six.start_types, expected);

    // A lone open after a listing and a call on it ask for nothing more than the two.
    list_services(m_manager.get());
    std::uint64_t before = ntsys::client::round_trips();
    ScHandle lone(OpenServiceA(m_manager.get(), "Listed4", SERVICE_QUERY_STATUS));
    EXPECT_EQ(state_of(lone.get()), DWORD(SERVICE_STOPPED));
    // One round trip for the open and one for the status: looking ahead must not make a single
    // open dearer.
    EXPECT_EQ(ntsys::client::round_trips() - before, 2u);
}

TEST_F(ScmTest, AHandleFromALookHoldsOnlyTheRightsItWasOpenedWith) {
    install("Opener");
    install("Looked");
    // A manager of its own, because the test closes it early while the fixture's stays open.
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    list_and_open_one(manager.get());
    // Asks for two query rights although the caller could have full access, so the refusals below
    // come from the handle and not from the user.
    ScHandle service(OpenServiceA(manager.get(), "Looked", SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG));
    ASSERT_NE(service, nullptr) << GetLastError();
    // The manager goes first: the handle is opened on the daemon before it does, and stays usable.
    manager.reset();
    EXPECT_EQ(state_of(service.get()), SERVICE_STOPPED);
    EXPECT_EQ(start_type_of(service.get()), DWORD(SERVICE_DEMAND_START));
    // What was learned ahead must not widen the handle: changing and starting were not asked for
    // and are denied.
    EXPECT_EQ(last_error_of(change_start_type(service.get(), SERVICE_AUTO_START)),
              DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(last_error_of(StartServiceA(service.get(), 0, nullptr)), DWORD(ERROR_ACCESS_DENIED));
    // Released from its wrapper so that the test can close it by hand, and the wrapper does not
    // close it once more.
    SC_HANDLE value = service.release();
    EXPECT_TRUE(CloseServiceHandle(value));
    EXPECT_EQ(last_error_of(CloseServiceHandle(value)), DWORD(ERROR_INVALID_HANDLE));
    // A closed handle must not be answered from remembered data either; the query fails and the
    // state reads 0.
    EXPECT_EQ(state_of(value), 0u);
}

TEST_F(ScmTest, ALookShowsChangesThroughItsConnectionAtOnceAndOthersAtTheNextListing) {
    install("Opener");
    install("Changing");
    list_and_open_one(m_manager.get());
    ScHandle looked(OpenServiceA(m_manager.get(), "Changing", SERVICE_ALL_ACCESS));
    ASSERT_NE(looked, nullptr);
    // Reads the old value first, so that the connection holds an answer which the change then has
    // to replace.
    EXPECT_EQ(start_type_of(looked.get()), DWORD(SERVICE_DEMAND_START));
    ASSERT_TRUE(change_start_type(looked.get(), SERVICE_AUTO_START)) << GetLastError();
    EXPECT_EQ(start_type_of(looked.get()), DWORD(SERVICE_AUTO_START)) << "the handle that changed it";
    // A fresh open by name must not bring back the configuration from before the change.
    ScHandle again(OpenServiceA(m_manager.get(), "Changing", SERVICE_ALL_ACCESS));
    EXPECT_EQ(start_type_of(again.get()), DWORD(SERVICE_AUTO_START)) << "an open after the change";

    // Another connection's change: the next listing takes a new look.
    ntsys::testing::RawClient other(m_instance->root());
    ntsys::proto::ScmCall call;
    call.mutable_open_service()->set_manager(other.open_manager());
    call.mutable_open_service()->set_name("Changing");
    call.mutable_open_service()->set_access(SERVICE_ALL_ACCESS);
    ntsys::proto::ScmReply reply;
    ASSERT_EQ(other.call(call, &reply), 0u);
    ntsys::proto::ScmCall change;
    // The handle from the open reply belongs to this raw connection and is used on it, not on the
    // manager above.
    change.mutable_change_config()->set_handle(reply.handle().handle());
    change.mutable_change_config()->set_start_type(SERVICE_DISABLED);
    ASSERT_EQ(other.call(change), 0u);
    // Lists and opens again because the listing is what makes the client ask anew; the disabled
    // type can come from the other connection alone.
    list_and_open_one(m_manager.get());
    ScHandle listed_again(OpenServiceA(m_manager.get(), "Changing", SERVICE_ALL_ACCESS));
    EXPECT_EQ(start_type_of(listed_again.get()), DWORD(SERVICE_DISABLED));
}

TEST_F(ScmTest, ALookRefusesWhatTheDaemonWouldAndGivesNoMore) {
    // Root is needed to switch to another user, and without the switch the refusals below would
    // not occur.
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    install("Watched");
    // The function returns the number of the step that failed, or 0, so the check outside names
    // the place.
    int failed_step = ntsys::testing::run_unprivileged([] {
        ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE));
        if (!manager)
            return 1;
        list_services(manager.get());
        std::uint64_t before = ntsys::client::round_trips();
        const DWORD all = SERVICE_ALL_ACCESS;
        // Three opens for full access and one for starting are all refused, and the loop checks
        // that a remembered refusal carries the same error as one from the daemon.
        for (DWORD refused : {all, all, all, DWORD(SERVICE_START)}) {
            if (OpenServiceA(manager.get(), "Watched", refused) || GetLastError() != ERROR_ACCESS_DENIED)
                return 2;
        }
        // The first open takes a look for full access that answers the next two; another access
        // asks the daemon again.
        if (ntsys::client::round_trips() - before != 2)
            return 3;
        // GENERIC_READ includes reading the configuration but no control rights, so a refused full
        // open does not keep the user from a smaller one.
        ScHandle service(OpenServiceA(manager.get(), "Watched", GENERIC_READ));
        if (!service || start_type_of(service.get()) != SERVICE_DEMAND_START)
            return 4;
        SERVICE_STATUS status{};
        // The service is not running, yet the error is about access: the right is checked before
        // the state, which would give ERROR_SERVICE_NOT_ACTIVE.
        if (ControlService(service.get(), SERVICE_CONTROL_STOP, &status) ||
            GetLastError() != ERROR_ACCESS_DENIED)
            return 5;
        return 0;
    });
    EXPECT_EQ(failed_step, 0);
}

TEST_F(ScmTest, TheDaemonPreviewsABoundedListOnAManagerOfTheCaller) {
    ntsys::testing::RawClient raw(m_instance->root());
    std::uint64_t manager = raw.open_manager();
    // The first two cases sit on either side of the limit of 1024 names, and the third uses a
    // handle value this client was not given.
    struct Case {
        std::uint64_t manager;
        int names;
        DWORD error;
    } cases[] = {{manager, 1024, ERROR_SUCCESS},
                 {manager, 1025, ERROR_INVALID_PARAMETER},
                 {manager + 1, 1, ERROR_INVALID_HANDLE}};
    for (const auto& c : cases) {
        ntsys::proto::ScmCall call;
        call.mutable_preview_opens()->set_manager(c.manager);
        call.mutable_preview_opens()->set_access(SERVICE_QUERY_CONFIG);
        // The empty first name and the unknown others fail in different ways. With 1024 names the
        // request holds "" and then Missing1 to Missing1023.
        for (int i = 0; i < c.names; ++i)
            call.mutable_preview_opens()->add_names(i == 0 ? "" : "Missing" + std::to_string(i));
        call.mutable_preview_opens()->set_open_first(true);
        ntsys::proto::ScmReply reply;
        // A bad name does not fail the whole call: it returns success and puts an error into the
        // entry of that name.
        EXPECT_EQ(raw.call(call, &reply), c.error) << c.names << " names";
        if (c.error != ERROR_SUCCESS)
            continue;
        // Stops the test on a wrong size, as the entries are read by index below; they come in the
        // order of the names.
        ASSERT_EQ(reply.previews().entries_size(), c.names);
        EXPECT_EQ(reply.previews().entries(0).error(), DWORD(ERROR_INVALID_NAME));
        EXPECT_EQ(reply.previews().entries(1).error(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
        EXPECT_EQ(reply.previews().first_handle(), 0u) << "a first name that cannot be opened";
    }

    // The first name, opened too, gives a handle with the rights asked for and no more.
    install("Previewed");
    ntsys::proto::ScmCall call;
    call.mutable_preview_opens()->set_manager(manager);
    // Status alone is asked for, so the handle must serve the query below and refuse the start,
    // just as one from an ordinary open would.
    call.mutable_preview_opens()->set_access(SERVICE_QUERY_STATUS);
    call.mutable_preview_opens()->add_names("Previewed");
    call.mutable_preview_opens()->set_open_first(true);
    ntsys::proto::ScmReply reply;
    ASSERT_EQ(raw.call(call, &reply), 0u);
    // Zero would mean that no handle was opened, and both calls below depend on having one.
    ASSERT_NE(reply.previews().first_handle(), 0u);
    ntsys::proto::ScmCall query;
    query.mutable_query_status()->set_handle(reply.previews().first_handle());
    EXPECT_EQ(raw.call(query), 0u);
    ntsys::proto::ScmCall start;
    start.mutable_start_service()->set_handle(reply.previews().first_handle());
    EXPECT_EQ(raw.call(start), DWORD(ERROR_ACCESS_DENIED));
}
