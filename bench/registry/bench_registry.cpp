// bench_registry [ROUNDS] [Google Benchmark options]: registry round trips through ntsysd beside a bare
// Unix-socket request and response of the same frame sizes (a thread answering in this process), interleaved
// round by round, so the daemon's own cost per call shows as the ratio.
#include "core/frame.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "support/paired.h"
#include "testing/test_instance.h"

#include <ntsys/registry.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

using namespace ntsys;

namespace {

// The appended null makes the terminator part of size(): 36 characters plus the null give 37
// bytes. The registry calls and both size functions take their length from here, so they all count
// it.
const std::string value_data = std::string("C:\\Program Files\\Example\\example.dll") + '\0';
// Opened by main before any benchmark runs and closed after the last one. The raw benchmarks
// depend on it too, because request_size puts the handle's value into the message it measures.
HKEY g_key = nullptr;

// The frames that one registry call and its reply put on the socket, to size the raw exchange alike.
std::size_t request_size(bool write) {
    // This message is only measured, never sent.
    proto::ClientMessage message;
    auto* call = message.mutable_call();
    call->set_serial(123456);
    if (write) {
        auto* set = call->mutable_registry()->mutable_set_value();
        set->set_key(reinterpret_cast<ULONG_PTR>(g_key));
        set->set_name("Path");
        set->set_type(REG_SZ);
        set->set_data(value_data);
    } else {
        auto* query = call->mutable_registry()->mutable_query_value();
        query->set_key(reinterpret_cast<ULONG_PTR>(g_key));
        query->set_name("Path");
        query->set_want_data(true);
    }
    // This counts the serialized body alone; raw_round_trip adds the four bytes of the length
    // prefix itself.
    return message.ByteSizeLong();
}

// The value travels in only one direction: a read has it in the reply, a write in the request. For
// a write, the mutable call still selects an empty set_value result, so that choice is counted in
// the size.
std::size_t reply_size(bool write) {
    proto::Reply reply;
    reply.set_serial(123456);
    if (write) {
        reply.mutable_registry()->mutable_set_value();
    } else {
        auto* query = reply.mutable_registry()->mutable_query_value();
        query->set_type(REG_SZ);
        query->set_size(static_cast<std::uint32_t>(value_data.size()));
        query->set_data(value_data);
    }
    return reply.ByteSizeLong();
}

std::string sized_frame(std::size_t body, char fill) {
    std::string frame(4 + body, fill);
    for (int i = 0; i < 4; ++i)
        frame[i] = static_cast<char>((body >> (8 * i)) & 0xff);
    return frame;
}

// A thread that answers each frame with a frame of the reply's size: the raw round trip.
class RawEcho {
  public:
    explicit RawEcho(bool write)
        : m_request(sized_frame(request_size(write), 'q')), m_reply(4 + reply_size(write), 0) {
        Fd server;
        if (system::socketpair(m_client, server).is_error())
            std::exit(1);
        m_thread = std::thread([server = std::move(server), answer = sized_frame(reply_size(write), 'r')] {
            std::string request;
            for (;;) {
                char header[4];
                if (system::read_exact(server.get(), header).is_error())
                    return;
                std::uint32_t length = std::uint8_t(header[0]) | std::uint8_t(header[1]) << 8 |
                                       std::uint8_t(header[2]) << 16 |
                                       std::uint32_t(std::uint8_t(header[3])) << 24;
                request.resize(length);
                if (system::read_exact(server.get(), request).is_error() ||
                    system::write_all(server.get(), answer).is_error())
                    return;
            }
        });
    }
    ~RawEcho() {
        m_client.reset();
        m_thread.join();
    }
    bool round_trip() {
        return !system::write_all(m_client.get(), m_request).is_error() &&
               !system::read_exact(m_client.get(), m_reply).is_error();
    }

  private:
    Fd m_client;           // This side of the socket pair.
    std::string m_request; // A frame of the request's size.
    std::string m_reply;   // Room for the answer.
    std::thread m_thread;  // Answers.
};

bool registry_read() {
    char buffer[256];
    DWORD size = sizeof(buffer), type = 0;
    return RegQueryValueExA(g_key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) ==
           ERROR_SUCCESS;
}

bool registry_write() {
    return RegSetValueExA(g_key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value_data.data()),
                          static_cast<DWORD>(value_data.size())) == ERROR_SUCCESS;
}

} // namespace

void run_enumeration_benchmarks(int rounds);

int main(int argc, char** argv) {
    // A first argument that is a number is the rounds of the paired figures; the rest is Google
    // Benchmark's.
    int rounds = 21;
    if (argc > 1 && std::atoi(argv[1]) > 0) {
        rounds = std::atoi(argv[1]);
        argv[1] = argv[0];
        ++argv;
        --argc;
    }
    ntsys::testing::TestInstance instance;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Bench", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &g_key, nullptr) != ERROR_SUCCESS ||
        !registry_write()) {
        std::fprintf(stderr, "bench_registry: cannot set up the key in %s\n", instance.root().c_str());
        return 1;
    }
    {
        RawEcho echo(false);
        bench::print("RegQueryValueExA", "raw round trip, same frame sizes",
                     bench::paired(rounds, 2000, registry_read, [&] { return echo.round_trip(); }), rounds);
    }
    {
        RawEcho echo(true);
        bench::print("RegSetValueExA", "raw round trip, same frame sizes",
                     bench::paired(rounds, 500, registry_write, [&] { return echo.round_trip(); }), rounds);
    }
    run_enumeration_benchmarks(rounds);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RegCloseKey(g_key);
    return 0;
}
