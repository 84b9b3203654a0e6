// What clients may hold of the daemon: ordinary users' memory across all their connections,
// connections within the descriptors the daemon has, and the pool that queues the calls that wait
// while the loop answers the quick ones.
#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "testing/daemon_memory.h"
#include "testing/held_as_user.h"
#include "testing/own_user_daemon.h"
#include "testing/raw_client.h"
#include "testing/service_calls.h"
#include "testing/test_instance.h"

#include <ntsys/eventlog.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>
#include <ntsys/winerror.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

using namespace ntsys;
using ntsys::testing::closed_by_daemon;
using ntsys::testing::connect_many;
using ntsys::testing::HeldAsUser;
using ntsys::testing::resident_kib;
using ntsys::testing::TestInstance;
using ntsys::testing::wait_until;

namespace {

constexpr std::uint64_t local_machine = 0x80000002u;

std::string socket_of(const TestInstance& instance) {
    return instance::socket_path(instance.root());
}

bool hello_answers(const TestInstance& instance) {
    return ntsys::testing::hello_answers_at(socket_of(instance));
}

void add_varint(std::string& bytes, std::uint64_t value) {
    do {
        bytes += static_cast<char>((value & 0x7F) | (value > 0x7F ? 0x80 : 0));
        value >>= 7;
    } while (value != 0);
}

// A whole frame of exactly max_frame_size bytes: the message, and a field no message has that
// the daemon must read and keep while it parses.
std::string padded_frame(const proto::ClientMessage& message) {
    std::string body = message.SerializeAsString();
    size_t padding = max_frame_size - body.size() - 2 - 4; // Key of 2 bytes, length of 4.
    add_varint(body, (1000u << 3) | 2);
    add_varint(body, padding);
    body.append(padding, 'p');
    std::string frame;
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return frame + body;
}

// Sends the same bytes on every connection as far as the daemon takes them, never reading, until
// every copy went or nothing moved for a second.
void send_without_reading(const std::vector<Fd>& held, const std::string& bytes) {
    std::vector<size_t> sent(held.size(), 0);
    auto last_progress = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - last_progress < std::chrono::seconds(1)) {
        bool all = true;
        for (size_t i = 0; i < held.size(); ++i) {
            if (sent[i] == bytes.size())
                continue;
            all = false;
            ssize_t n = ::send(held[i].get(), bytes.data() + sent[i], bytes.size() - sent[i],
                               MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent[i] += static_cast<size_t>(n);
                last_progress = std::chrono::steady_clock::now();
            }
        }
        if (all)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// 64 connections, each asking for a value of 1 MiB in a frame of 8 MiB and never reading.
int query_big_value_without_reading(const std::string& socket_path, std::vector<Fd>& held) {
    if (!connect_many(socket_path, 64, held))
        return 200;
    proto::ClientMessage message;
    message.mutable_call()->set_serial(1);
    auto* query = message.mutable_call()->mutable_registry()->mutable_query_value();
    query->set_key(local_machine);
    query->set_name("Big");
    query->set_want_data(true);
    send_without_reading(held, padded_frame(message));
    return 0;
}

// The most resident memory a process had while this lived, sampled every few milliseconds.
class PeakResident {
  public:
    explicit PeakResident(pid_t pid)
        : m_thread([this, pid] {
              while (!m_stop) {
                  m_peak = std::max(m_peak.load(), resident_kib(pid));
                  std::this_thread::sleep_for(std::chrono::milliseconds(5));
              }
          }) {}
    ~PeakResident() { stop(); }
    long stop() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

  private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_peak{0};
    std::jthread m_thread;
};

struct MemoryAttackCase {
    const char* name;
    int users;
    long bound_kib; // Above the idle size while the attack runs.
};

class MemoryAttack : public ::testing::TestWithParam<MemoryAttackCase> {};

} // namespace

// The requests being served and the replies not taken of one ordinary user hold at most their
// share (32 MiB) across all their connections; the calls past it wait in the user's sockets. Root
// is served meanwhile, and the memory comes back once the users leave.
TEST_P(MemoryAttack, HoldsTheDaemonWithinTheUsersShares) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as other users";
    if (!ntsys::testing::resident_memory_is_the_daemons_own())
        GTEST_SKIP() << "the thread sanitizer's shadow memory grows with every byte the daemon holds";
    ntsys::testing::free_memory_at_once_in_daemons_started_from_here();
    TestInstance instance;
    std::string big(1 << 20, 'b');
    ASSERT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "Big", 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(big.data()), static_cast<DWORD>(big.size())),
              ERROR_SUCCESS);
    ASSERT_TRUE(hello_answers(instance));
    long idle = resident_kib(instance.daemon_pid());
    {
        std::string socket_path = socket_of(instance);
        std::vector<std::unique_ptr<HeldAsUser>> attackers;
        const uid_t users[] = {ntsys::testing::nobody_uid(), ntsys::testing::second_ordinary_uid};
        for (int i = 0; i < GetParam().users; ++i) {
            attackers.push_back(std::make_unique<HeldAsUser>(users[i], [&](std::vector<Fd>& held) {
                return query_big_value_without_reading(socket_path, held);
            }));
        }
        // Sampled from after the forks: a child forked while the sampling thread held the
        // allocator's lock (the sanitizer's is not released in the child) would wait for it for good.
        PeakResident peak(instance.daemon_pid());
        for (auto& attacker : attackers)
            EXPECT_EQ(attacker->result(), 0);
        EXPECT_TRUE(hello_answers(instance)) << "an administrator is served while the users hold their share";
        long grew = peak.stop() - idle;
        EXPECT_LE(grew, GetParam().bound_kib)
            << "the daemon grew by " << grew << " KiB from " << idle << " KiB";
    }
    long now = 0;
    EXPECT_TRUE(wait_until([&] { return (now = resident_kib(instance.daemon_pid())) - idle < 8 * 1024; },
                           std::chrono::seconds(10)))
        << "after the users left the daemon holds " << now << " KiB, idle it held " << idle << " KiB";
}

INSTANTIATE_TEST_SUITE_P(Users, MemoryAttack,
                         ::testing::Values(MemoryAttackCase{"One", 1, 40000000 / 1024},
                                           MemoryAttackCase{"Two", 2, 80000000 / 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

namespace {

std::string delimited(char tag, const std::string& body) {
    std::string field(1, tag);
    add_varint(field, body.size());
    return field + body;
}

// A frame of at most `bytes` whose call is a ReportEvent of nothing but empty strings, each two
// bytes on the wire and some 70 once parsed.
std::string empty_strings_frame(size_t bytes) {
    std::string strings;
    for (size_t i = 0; i < (bytes - 16) / 2; ++i)
        strings.append("\x2a\x00", 2);
    // The call (1), its event log body (11) and the ReportEvent in it (2).
    std::string body = delimited('\x0a', delimited('\x5a', delimited('\x12', strings)));
    std::string frame;
    for (int i = 0; i < 4; ++i)
        frame += static_cast<char>((body.size() >> (8 * i)) & 0xFF);
    return frame + body;
}

// Sends the frame on each connection and counts the replies that come within 20 s in all.
int answered(const std::vector<Fd>& held, const std::string& frame) {
    send_without_reading(held, frame);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int count = 0;
    for (const Fd& fd : held) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd ready{fd.get(), POLLIN, 0};
        proto::Reply reply;
        count += ::poll(&ready, 1, static_cast<int>(std::max<long>(left.count(), 0))) == 1 &&
                 !read_frame(fd.get(), reply, deadline).is_error();
    }
    return count;
}

} // namespace

// Many tiny strings parse into many times their frame's length. What the parse will hold is
// counted against the user's share (8 MiB here) before it is made: a frame that could never fit
// is refused unparsed, and frames that fit one at a time are parsed one at a time.
TEST(ClientLimits, FramesOfManyTinyStringsAreCountedAsTheyWouldParse) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    ntsys::testing::free_memory_at_once_in_daemons_started_from_here();
    TestInstance instance({"--user-memory", std::to_string(8 << 20)});
    ASSERT_TRUE(hello_answers(instance));
    long idle = resident_kib(instance.daemon_pid());
    std::string socket_path = socket_of(instance);
    HeldAsUser whole(ntsys::testing::nobody_uid(), [&](std::vector<Fd>& held) {
        // 1 MiB each, counted at 3 MiB as bytes and some 42 MB as parsed: two at a time would
        // parse into some 75 MB.
        if (!connect_many(socket_path, 8, held))
            return 200;
        send_without_reading(held, empty_strings_frame(1 << 20));
        return closed_by_daemon(held, 8, std::chrono::seconds(20));
    });
    // Sampled from after the fork, as in the memory attack above.
    PeakResident peak(instance.daemon_pid());
    EXPECT_EQ(whole.result(), 8) << "every frame that would outgrow the user's share is refused";
    long grew = peak.stop() - idle;
    // The thread sanitizer's shadow memory grows with every byte the daemon holds.
    if (ntsys::testing::resident_memory_is_the_daemons_own()) {
        EXPECT_LE(grew, 40000000 / 1024) << "the daemon grew by " << grew << " KiB from " << idle << " KiB";
    }
    HeldAsUser halves(ntsys::testing::nobody_uid(), [&](std::vector<Fd>& held) {
        // Some 5.6 MB each: they wait for each other, and each has its answer.
        return connect_many(socket_path, 4, held) ? answered(held, empty_strings_frame(128 * 1024)) : 200;
    });
    EXPECT_EQ(halves.result(), 4);
    EXPECT_TRUE(hello_answers(instance));
}

// A frame whose sender stops half-way holds memory without progress: after the stall timeout the
// daemon drops it, and the frames that waited for that memory are read in turn (and dropped too).
TEST(ClientLimits, FramesTheirSendersStopAreDroppedAfterTheStallTimeout) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as another user";
    TestInstance instance({"--stall-timeout", "300"});
    std::string socket_path = socket_of(instance);
    HeldAsUser nobody(ntsys::testing::nobody_uid(), [&](std::vector<Fd>& held) {
        if (!connect_many(socket_path, 4, held))
            return 200;
        // Four frames of 8 MiB left unfinished after 5 MiB: one fits the user's share at a time.
        std::string unfinished(4 + 5 * 1024 * 1024, 'x');
        unfinished[0] = unfinished[1] = unfinished[2] = 0;
        unfinished[3] = static_cast<char>(max_frame_size >> 24);
        send_without_reading(held, unfinished);
        return closed_by_daemon(held, 4, std::chrono::seconds(10));
    });
    EXPECT_EQ(nobody.result(), 4) << "every stalled frame is dropped in the end";
    EXPECT_TRUE(hello_answers(instance));
}

// With a lowered descriptor limit the daemon serves only as many clients as it has descriptors
// for: one user gets their 64, a second the rest of the ordinary users' part, and root still gets
// in through the connections kept for administrators' new processes.
TEST(ClientLimits, WithFewDescriptorsTwoUsersGetTheirShareAndRootIsServed) {
    if (!ntsys::testing::can_drop_privileges())
        GTEST_SKIP() << "needs root to act as other users";
    TestInstance instance;
    // 320 descriptors: 128 clients beside the daemon's own 192, 96 of them for ordinary users.
    rlimit saved{};
    ASSERT_EQ(::prlimit(instance.daemon_pid(), RLIMIT_NOFILE, nullptr, &saved), 0);
    rlimit lowered{320, saved.rlim_max};
    ASSERT_EQ(::prlimit(instance.daemon_pid(), RLIMIT_NOFILE, &lowered, nullptr), 0);
    std::string socket_path = socket_of(instance);
    HeldAsUser first(ntsys::testing::nobody_uid(), [&](std::vector<Fd>& held) {
        return connect_many(socket_path, 80, held) ? closed_by_daemon(held, 16, std::chrono::seconds(5))
                                                   : 200;
    });
    ASSERT_EQ(first.result(), 16) << "the first user gets 64 connections";
    HeldAsUser second(ntsys::testing::second_ordinary_uid, [&](std::vector<Fd>& held) {
        return connect_many(socket_path, 80, held) ? closed_by_daemon(held, 48, std::chrono::seconds(5))
                                                   : 200;
    });
    EXPECT_EQ(second.result(), 48) << "the second user gets what is left of the ordinary users' 96";
    EXPECT_TRUE(hello_answers(instance)) << "root is served";
    EXPECT_EQ(::prlimit(instance.daemon_pid(), RLIMIT_NOFILE, &saved, nullptr), 0);
}

namespace {

// The CPU time the process has used, in clock ticks.
long cpu_ticks(pid_t pid) {
    std::string stat = ntsys::testing::read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t end = stat.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(end + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            user = std::stol(field);
        if (i == 15)
            system = std::stol(field);
    }
    return user + system;
}

size_t open_descriptors(pid_t pid) {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        ++count;
    return count;
}

bool hello_answers_on(int fd) {
    proto::ClientMessage message;
    message.mutable_call()->set_serial(3);
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    if (write_frame(fd, message).is_error())
        return false;
    pollfd ready{fd, POLLIN, 0};
    proto::Reply reply;
    return ::poll(&ready, 1, 5000) == 1 && !read_frame(fd, reply).is_error() && reply.has_hello();
}

} // namespace

// Out of descriptors, accepting fails at once again and again: the daemon waits instead of trying
// without end, and serves the clients that waited once descriptors are free again.
TEST(ClientLimits, OutOfDescriptorsTheDaemonWaitsAndThenServesTheWaitingClients) {
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "under the sanitizers a thread started with no descriptor free is reported as a bad "
                    "member call in std::thread's own start, which ends the daemon whatever it does";
#endif
    TestInstance instance;
    // The event logs open behind the first answer; once an entry is written they hold their files.
    HANDLE source = RegisterEventSourceA(nullptr, "Probe");
    ASSERT_NE(source, nullptr);
    ASSERT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 0, 0, nullptr, nullptr));
    DeregisterEventSource(source);
    pid_t pid = instance.daemon_pid();
    rlimit old{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0);
    // A new descriptor takes the lowest free number and must stay below the limit: the daemon's
    // first eight are held for its lifetime, so nothing more can be opened.
    ASSERT_GT(open_descriptors(pid), 8u);
    rlimit full{8, old.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &full, nullptr), 0);
    std::vector<Fd> waiting;
    ASSERT_TRUE(connect_many(socket_of(instance), 8, waiting));
    long before = cpu_ticks(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long spent = cpu_ticks(pid) - before;
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0);
    EXPECT_LT(spent, ::sysconf(_SC_CLK_TCK) / 4) << "the daemon spent " << spent << " ticks in a second";
    for (size_t i = 0; i < waiting.size(); ++i)
        EXPECT_TRUE(hello_answers_on(waiting[i].get())) << "waiting client " << i << " was not served";
}

namespace {

void set_control_dword(const char* name, DWORD value) {
    HKEY control = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control", 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &control, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(
        RegSetValueExA(control, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
        ERROR_SUCCESS);
    RegCloseKey(control);
}

std::uint64_t open_service(ntsys::testing::RawClient& client, std::uint64_t manager,
                           const std::string& name) {
    proto::ScmCall call;
    call.mutable_open_service()->set_manager(manager);
    call.mutable_open_service()->set_name(name);
    call.mutable_open_service()->set_access(SERVICE_ALL_ACCESS);
    proto::ScmReply reply;
    return client.call(call, &reply) == ERROR_SUCCESS ? reply.handle().handle() : 0;
}

} // namespace

// With one pool thread held by a control the service never answers, an enumeration queues behind
// it, and a status query is answered on the loop while both wait.
TEST(ClientLimits, QuickCallsAreAnsweredWhileThePoolIsBusy) {
    TestInstance instance({"--pool-threads", "1"});
    // Long enough for the quick calls below even on a loaded machine under a sanitizer.
    set_control_dword("ServicesPipeTimeout", 3000);
    // The hung service is killed soon when the daemon stops at the end.
    set_control_dword("WaitToKillServiceTimeout", 200);
    std::string log = instance.root() + "/hanger.log";
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    std::string command = "\"" + ntsys::testing::program_path("ntsys_test_service") +
                          "\" --name Hanger --hang-control 200 --log " + log;
    SC_HANDLE service = CreateServiceA(manager, "Hanger", "Hanger", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    ASSERT_TRUE(StartServiceA(service, 0, nullptr));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    ASSERT_TRUE(ntsys::testing::wait_for_service_state("Hanger", SERVICE_RUNNING));

    ntsys::testing::RawClient hung(instance.root()), queued(instance.root()), quick(instance.root());
    std::uint64_t hung_service = open_service(hung, hung.open_manager(), "Hanger");
    std::uint64_t queued_manager = queued.open_manager();
    std::uint64_t quick_service = open_service(quick, quick.open_manager(), "Hanger");
    ASSERT_NE(hung_service, 0u);
    ASSERT_NE(quick_service, 0u);
    std::atomic<bool> control_returned{false}, enumeration_returned{false};
    auto control_sent = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point enumeration_done;
    std::jthread control([&] {
        proto::ScmCall call;
        call.mutable_control_service()->set_handle(hung_service);
        call.mutable_control_service()->set_control(200);
        EXPECT_EQ(hung.call(call), DWORD(ERROR_SERVICE_REQUEST_TIMEOUT));
        control_returned = true;
    });
    // The control is on the pool's thread once the service has it.
    EXPECT_TRUE(wait_until(
        [&] { return ntsys::testing::read_text_file(log).find("control 200") != std::string::npos; },
        std::chrono::seconds(5)));
    std::jthread enumeration([&] {
        proto::ScmCall call;
        auto* enumerate = call.mutable_enum_services();
        enumerate->set_manager(queued_manager);
        enumerate->set_service_type(SERVICE_WIN32);
        enumerate->set_service_state(SERVICE_STATE_ALL);
        enumerate->set_buffer_size(65536);
        enumerate->set_record_size(sizeof(ENUM_SERVICE_STATUSA));
        EXPECT_EQ(queued.call(call), DWORD(ERROR_SUCCESS));
        enumeration_done = std::chrono::steady_clock::now();
        enumeration_returned = true;
    });
    for (int i = 0; i < 5; ++i) {
        proto::ScmCall call;
        call.mutable_query_status()->set_handle(quick_service);
        proto::ScmReply reply;
        ASSERT_EQ(quick.call(call, &reply), DWORD(ERROR_SUCCESS));
        EXPECT_EQ(reply.status().current_state(), DWORD(SERVICE_RUNNING));
    }
    EXPECT_FALSE(control_returned) << "the control did not wait for the service";
    EXPECT_FALSE(enumeration_returned) << "the enumeration did not queue behind the control";
    control.join();
    enumeration.join();
    // Alone it takes milliseconds; behind the control it waits for the control's time-out.
    EXPECT_GE(enumeration_done - control_sent, std::chrono::milliseconds(2500))
        << "the enumeration was carried out beside the control";
}
