// The daemon checks every field of an event log call that arrives on the socket, whatever a
// client sends, and goes on serving.
#include "proto/ntsys.pb.h"
#include "testing/raw_client.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>

#include <gtest/gtest.h>

#include <functional>

using ntsys::testing::RawClient;
using ntsys::testing::TestInstance;

namespace {

// Sends hand-built protobuf calls over RawClient connections and compares the error code of each
// reply. In the first test two helpers build a well-formed report and a well-formed filtered read,
// and an edit then spoils one field. The table of calls goes through a single connection, and a
// good report at the end shows that this connection still works. The second test uses two
// connections to show that a handle means nothing outside the one that obtained it.
TEST(EventLogProtocol, RefusesMalformedFieldsAndKeepsServing) {
    TestInstance instance;
    RawClient client(instance.root());
    // The helpers and the table below put this handle into their calls, so it must exist before
    // they are built.
    std::uint64_t source = client.register_source("Raw");
    ASSERT_NE(source, 0u);
    using Edit = std::function<void(ntsys::proto::EventLogCall&)>;
    auto report = [&](const Edit& edit) {
        ntsys::proto::EventLogCall call;
        call.mutable_report_event()->set_handle(source);
        call.mutable_report_event()->set_type(EVENTLOG_ERROR_TYPE);
        // The edit runs last so that it can replace what was set above, as the unknown handle case
        // does.
        edit(call);
        return call;
    };
    std::uint64_t log = [&] {
        ntsys::proto::EventLogCall open;
        open.mutable_open_log()->set_name("Application");
        ntsys::proto::EventLogReply reply;
        // Zero stands for a failed open, which the assertion below catches before the table uses
        // the handle.
        return client.call(open, &reply) == 0 ? reply.handle().handle() : 0;
    }();
    ASSERT_NE(log, 0u);
    auto filtered_read = [&](const std::function<void(ntsys::proto::ReadFilter&)>& edit) {
        ntsys::proto::EventLogCall call;
        call.mutable_read_log()->set_handle(log);
        call.mutable_read_log()->set_flags(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
        call.mutable_read_log()->set_buffer_size(4096);
        // mutable_filter() creates the filter inside the call, so the daemon receives one whatever
        // the edit sets.
        edit(*call.mutable_read_log()->mutable_filter());
        return call;
    };
    // The values sit just outside what a field can hold: 0x10000 is 65,536, one more than the
    // largest WORD, and 4294967296 is 2^32, one more than the largest 32-bit number. Strings with
    // a zero inside are built with an explicit length, since the text would otherwise end at the
    // zero and arrive as a valid "a" or "ro".
    struct Case {
        const char* what;
        ntsys::proto::EventLogCall call;
        long error;
    } cases[] = {
        {"filter type past a WORD", filtered_read([](auto& f) { f.set_type(0x10000); }),
         ERROR_INVALID_PARAMETER},
        {"filter source with a zero", filtered_read([](auto& f) { f.set_source(std::string("a\0b", 3)); }),
         ERROR_INVALID_PARAMETER},
        {"filter source too long", filtered_read([](auto& f) { f.set_source(std::string(300, 's')); }),
         ERROR_INVALID_PARAMETER},
        {"filter types past a WORD", filtered_read([](auto& f) { f.set_types(0x10000); }),
         ERROR_INVALID_PARAMETER},
        {"filter category past a WORD", filtered_read([](auto& f) { f.set_category(0x10000); }),
         ERROR_INVALID_PARAMETER},
        {"filter user with a zero", filtered_read([](auto& f) { f.set_user(std::string("ro\0ot", 5)); }),
         ERROR_INVALID_PARAMETER},
        {"filter user SID past 32 bits", filtered_read([](auto& f) { f.set_user("S-1-5-21-4294967296"); }),
         ERROR_INVALID_PARAMETER},
        {"filter user SID without digits", filtered_read([](auto& f) { f.set_user("S-1-5-21-x"); }),
         ERROR_INVALID_PARAMETER},
        {"filter user nobody has", filtered_read([](auto& f) { f.set_user("no-such-account"); }),
         ERROR_NONE_MAPPED},
        {"filter computer too long", filtered_read([](auto& f) { f.set_computer(std::string(300, 'c')); }),
         ERROR_INVALID_PARAMETER},
        {"clear through an unknown handle",
         [] {
             ntsys::proto::EventLogCall call;
             call.mutable_clear_log()->set_handle(12345);
             return call;
         }(),
         ERROR_INVALID_HANDLE},
        {"watch an unknown handle",
         [] {
             ntsys::proto::EventLogCall call;
             call.mutable_watch_log()->set_handle(12345);
             return call;
         }(),
         ERROR_INVALID_HANDLE},
        {"empty call", {}, ERROR_INVALID_FUNCTION},
        {"type past a WORD", report([](auto& c) { c.mutable_report_event()->set_type(0x10000); }),
         ERROR_INVALID_PARAMETER},
        {"category past a WORD", report([](auto& c) { c.mutable_report_event()->set_category(0x10000); }),
         ERROR_INVALID_PARAMETER},
        {"a zero inside a string",
         report([](auto& c) { c.mutable_report_event()->add_strings(std::string("a\0b", 3)); }),
         ERROR_INVALID_PARAMETER},
        {"too many strings", report([](auto& c) {
             // One letter each keeps the total text tiny, so it is the number of strings that is
             // refused and not the size of the record.
             for (int i = 0; i < 300; ++i)
                 c.mutable_report_event()->add_strings(std::string(1, 's'));
         }),
         ERROR_INVALID_PARAMETER},
        {"a record past the size limit",
         report([](auto& c) { c.mutable_report_event()->set_data(std::string(300 * 1024, 'd')); }),
         ERROR_INVALID_PARAMETER},
        {"unknown handle", report([](auto& c) { c.mutable_report_event()->set_handle(12345); }),
         ERROR_INVALID_HANDLE},
        {"empty source name",
         [] {
             ntsys::proto::EventLogCall c;
             // Called for its side effect: it makes this a register_source call with an empty
             // name. Without it the message would be the "empty call" case, which has another
             // error.
             c.mutable_register_source();
             return c;
         }(),
         ERROR_INVALID_PARAMETER},
        {"overlong log name",
         [] {
             ntsys::proto::EventLogCall c;
             c.mutable_open_log()->set_name(std::string(300, 'L'));
             return c;
         }(),
         ERROR_INVALID_PARAMETER},
        {"read through a source handle",
         [&] {
             ntsys::proto::EventLogCall c;
             // The handle is valid on this connection but of the wrong kind, unlike the made-up
             // 12345 above.
             c.mutable_read_log()->set_handle(source);
             c.mutable_read_log()->set_flags(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
             return c;
         }(),
         ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client.call(c.call), c.error) << c.what;
    // This is the same base report that the edits spoiled, so its success also shows that the
    // refusals came from the edits.
    EXPECT_EQ(client.call(report([](auto& c) { c.mutable_report_event()->add_strings("fine"); })), 0)
        << "the connection still serves";
}

TEST(EventLogProtocol, HandlesBelongToTheirConnection) {
    TestInstance instance;
    RawClient first(instance.root()), second(instance.root());
    std::uint64_t source = first.register_source("Mine");
    ASSERT_NE(source, 0u);
    ntsys::proto::EventLogCall call;
    call.mutable_report_event()->set_handle(source);
    // Both connections send the identical message. The owner goes second, which proves that the
    // handle was good all along and that the refused attempt didn't disturb it.
    EXPECT_EQ(second.call(call), ERROR_INVALID_HANDLE) << "another connection cannot use it";
    EXPECT_EQ(first.call(call), 0);
}

} // namespace
