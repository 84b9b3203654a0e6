// Log watches wait parked, holding no thread of the daemon: many of them leave the pool to the calls
// that need it, each is answered by the commit that moves its log or at its deadline, and an
// ordinary user's are bounded and freed when their connections go.
#include "proto/ntsys.pb.h"
#include "testing/held_as_user.h"
#include "testing/raw_client.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ntsys;
using ntsys::testing::RawClient;
using ntsys::testing::TestInstance;

namespace {

constexpr std::chrono::seconds reply_deadline{10};

// A connection with the Application log open, watching it.
class Watcher {
  public:
    explicit Watcher(const std::string& root) : m_client(root) {
        proto::EventLogCall open;
        open.mutable_open_log()->set_name("Application");
        proto::EventLogReply opened;
        if (m_client.call(open, &opened) == ERROR_SUCCESS)
            m_log = opened.handle().handle();
    }
    bool opened() const { return m_log != 0; }
    RawClient& client() { return m_client; }
    std::uint64_t log() const { return m_log; }

    // Sends a watch from where the log was last seen, without waiting for its answer.
    bool send_watch(std::uint32_t timeout_ms) {
        proto::EventLogCall call;
        auto* watch = call.mutable_watch_log();
        watch->set_handle(m_log);
        watch->set_newest_record(m_known.newest_record());
        watch->set_oldest_record(m_known.oldest_record());
        watch->set_timeout_ms(timeout_ms);
        return m_client.send_only(call);
    }
    // The watch's answer, taken as where the log is now seen; its error.
    DWORD answer(proto::WatchLogReply* reply = nullptr) {
        proto::EventLogReply got;
        DWORD error = m_client.receive(&got, reply_deadline);
        if (error == ERROR_SUCCESS)
            m_known = got.watch_log();
        if (reply)
            *reply = got.watch_log();
        return error;
    }
    // Where the log stands now, without waiting.
    DWORD look() { return send_watch(0) ? answer() : DWORD(RPC_S_CALL_FAILED); }

  private:
    RawClient m_client;
    std::uint64_t m_log = 0;
    proto::WatchLogReply m_known;
};

std::vector<std::unique_ptr<Watcher>> watchers(const std::string& root, int count) {
    std::vector<std::unique_ptr<Watcher>> made;
    for (int i = 0; i < count; ++i)
        made.push_back(std::make_unique<Watcher>(root));
    return made;
}

DWORD write_entry(RawClient& client, std::uint64_t source) {
    proto::EventLogCall call;
    call.mutable_report_event()->set_handle(source);
    call.mutable_report_event()->set_type(EVENTLOG_INFORMATION_TYPE);
    call.mutable_report_event()->add_strings("watched");
    return client.call(call);
}

// Every watcher is answered with the log moved to the given newest and oldest records.
void expect_all_answered(std::vector<std::unique_ptr<Watcher>>& all, std::uint32_t newest,
                         std::uint32_t oldest) {
    for (size_t i = 0; i < all.size(); ++i) {
        proto::WatchLogReply reply;
        ASSERT_EQ(all[i]->answer(&reply), DWORD(ERROR_SUCCESS)) << "watcher " << i;
        EXPECT_TRUE(reply.changed()) << "watcher " << i;
        EXPECT_EQ(reply.newest_record(), newest) << "watcher " << i;
        EXPECT_EQ(reply.oldest_record(), oldest) << "watcher " << i;
    }
}

} // namespace

TEST(LogWatch, ParkedWatchesLeaveThePoolFreeAndAreAnsweredByAWriteAndByAClear) {
    // Two pool threads: watches that held one each would queue every read behind them.
    TestInstance instance({"--pool-threads", "2"});
    RawClient writer(instance.root());
    std::uint64_t source = writer.register_source("Watched");
    ASSERT_NE(source, 0u);
    ASSERT_EQ(write_entry(writer, source), DWORD(ERROR_SUCCESS));

    auto all = watchers(instance.root(), 40);
    for (auto& watcher : all) {
        ASSERT_TRUE(watcher->opened());
        ASSERT_EQ(watcher->look(), DWORD(ERROR_SUCCESS));
        ASSERT_TRUE(watcher->send_watch(30000));
    }
    // A read of the log is carried out on the pool.
    Watcher reader(instance.root());
    proto::EventLogCall read;
    read.mutable_read_log()->set_handle(reader.log());
    read.mutable_read_log()->set_flags(EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ);
    read.mutable_read_log()->set_buffer_size(64 * 1024);
    ASSERT_TRUE(reader.client().send_only(read));
    proto::EventLogReply records;
    ASSERT_EQ(reader.client().receive(&records, reply_deadline), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(records.read_log().records().empty());
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_FALSE(all[i]->client().has_reply())
            << "watcher " << i << " was answered though nothing changed";

    ASSERT_EQ(write_entry(writer, source), DWORD(ERROR_SUCCESS));
    expect_all_answered(all, 2, 1);

    for (auto& watcher : all)
        ASSERT_TRUE(watcher->send_watch(30000));
    proto::EventLogCall clear;
    clear.mutable_clear_log()->set_handle(reader.log());
    clear.mutable_clear_log()->set_through_record(0xFFFFFFFFu);
    ASSERT_EQ(reader.client().call(clear), DWORD(ERROR_SUCCESS));
    expect_all_answered(all, 2, 0);

    // Nothing moves the log now: the watch is answered at its deadline.
    ASSERT_TRUE(all[0]->send_watch(200));
    proto::WatchLogReply unchanged;
    ASSERT_EQ(all[0]->answer(&unchanged), DWORD(ERROR_SUCCESS));
    EXPECT_FALSE(unchanged.changed());
    EXPECT_EQ(unchanged.record_count(), 0u);
}

namespace {

enum class Probe { Refused, Answered, Failed };

// Watches briefly on a connection of its own: refused when the user's watches are all waiting.
Probe probe(const std::string& root) {
    Watcher watcher(root);
    if (!watcher.opened() || watcher.look() != ERROR_SUCCESS || !watcher.send_watch(20))
        return Probe::Failed;
    switch (watcher.answer()) {
    case ERROR_NOT_ENOUGH_QUOTA:
        return Probe::Refused;
    case ERROR_SUCCESS:
        return Probe::Answered;
    default:
        return Probe::Failed;
    }
}

// Probes until the answer is the one wanted; false when it does not come in time.
bool probe_until(const std::string& root, Probe wanted,
                 std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    return ntsys::testing::wait_until([&] { return probe(root) == wanted; }, deadline);
}

// Parks `count` watches that nothing answers soon.
bool park(const std::string& root, int count, std::vector<std::unique_ptr<Watcher>>& parked) {
    parked = watchers(root, count);
    for (auto& watcher : parked)
        if (!watcher->opened() || watcher->look() != ERROR_SUCCESS || !watcher->send_watch(60000))
            return false;
    return true;
}

// Parks `count` watches, the user's limit, and makes sure the daemon holds them all: a watch
// more is refused. A probe may come before the last of them and take its place first; then that
// round starts again.
bool park_to_the_limit(const std::string& root, int count, std::vector<std::unique_ptr<Watcher>>& parked) {
    return ntsys::testing::wait_until(
        [&] {
            if (!park(root, count, parked) || !probe_until(root, Probe::Refused, std::chrono::seconds(2)))
                return false;
            for (auto& watcher : parked)
                if (watcher->client().has_reply())
                    return false;
            return true;
        },
        std::chrono::seconds(10));
}

// Parks `count` watches and then writes an entry: true when the write answered every one, so that
// none was refused.
bool all_park_and_see_a_write(const std::string& root, int count) {
    std::vector<std::unique_ptr<Watcher>> parked;
    if (!park(root, count, parked))
        return false;
    RawClient writer(root);
    std::uint64_t source = writer.register_source("Watched");
    if (source == 0 || write_entry(writer, source) != ERROR_SUCCESS)
        return false;
    bool all = true;
    for (auto& watcher : parked)
        all = watcher->answer() == ERROR_SUCCESS && all;
    return all;
}

} // namespace

TEST(LogWatch, AnOrdinaryUsersWaitingWatchesAreBoundedAndClosedOnesLeaveNothing) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance({"--max-watches-per-user", "4"});
    std::string root = instance.root();
    ntsys::testing::HeldAsUser nobody(ntsys::testing::nobody_uid(), [&](std::vector<Fd>&) {
        std::vector<std::unique_ptr<Watcher>> parked;
        if (!probe_until(root, Probe::Answered))
            return 1;
        if (!park_to_the_limit(root, 4, parked))
            return 2; // A fifth watch was not refused.
        parked.clear();
        // Refused ones are answered at once, so this may take more than one round while the
        // closed connections go.
        if (!ntsys::testing::wait_until([&] { return all_park_and_see_a_write(root, 4); },
                                        std::chrono::seconds(10)))
            return 3; // The closed connections' watches still count.
        return 0;
    });
    EXPECT_EQ(nobody.result(), 0);
    // Administrators' watches are not counted against anyone.
    std::vector<std::unique_ptr<Watcher>> parked;
    ASSERT_TRUE(park(root, 6, parked));
    EXPECT_EQ(probe(root), Probe::Answered);
}
