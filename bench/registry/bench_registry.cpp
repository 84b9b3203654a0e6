// Registry round trips through ntsysd beside a bare Unix-socket request/response of the same frame
// sizes, so the daemon's own cost per call shows as the difference.
#include "core/frame.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "testing/test_instance.h"

#include <ntsys/registry.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

using namespace ntsys;

namespace {

const std::string value_data = std::string("C:\\Program Files\\Example\\example.dll") + '\0';
HKEY g_key = nullptr;

// The frames that one registry call and its reply put on the socket, to size the raw exchange alike.
std::size_t request_size(bool write) {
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
    return message.ByteSizeLong();
}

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

// Answers each frame with a frame of a fixed size until the other end closes.
void echo_server(Fd socket, std::size_t answer_size) {
    std::string answer(4 + answer_size, 'r');
    for (int i = 0; i < 4; ++i)
        answer[i] = static_cast<char>((answer_size >> (8 * i)) & 0xff);
    std::string request;
    for (;;) {
        char header[4];
        if (system::read_exact(socket.get(), header).is_error())
            return;
        std::uint32_t length = std::uint8_t(header[0]) | std::uint8_t(header[1]) << 8 |
                               std::uint8_t(header[2]) << 16 | std::uint32_t(std::uint8_t(header[3])) << 24;
        request.resize(length);
        if (system::read_exact(socket.get(), request).is_error() ||
            system::write_all(socket.get(), answer).is_error())
            return;
    }
}

void raw_round_trip(benchmark::State& state, bool write) {
    Fd client, server;
    if (system::socketpair(client, server).is_error()) {
        state.SkipWithError("socketpair failed");
        return;
    }
    std::size_t request_bytes = request_size(write);
    std::thread echo(echo_server, std::move(server), reply_size(write));
    std::string request(4 + request_bytes, 'q');
    for (int i = 0; i < 4; ++i)
        request[i] = static_cast<char>((request_bytes >> (8 * i)) & 0xff);
    std::string reply(4 + reply_size(write), '\0');
    for (auto _ : state) {
        if (system::write_all(client.get(), request).is_error() ||
            system::read_exact(client.get(), reply).is_error()) {
            state.SkipWithError("echo failed");
            break;
        }
    }
    client.reset();
    echo.join();
    state.counters["request_bytes"] = double(request_bytes);
    state.counters["reply_bytes"] = double(reply_size(write));
}

void BM_RawSocketReadSized(benchmark::State& state) {
    raw_round_trip(state, false);
}
void BM_RawSocketWriteSized(benchmark::State& state) {
    raw_round_trip(state, true);
}

void BM_RegistryRead(benchmark::State& state) {
    char buffer[256];
    for (auto _ : state) {
        DWORD size = sizeof(buffer), type = 0;
        if (RegQueryValueExA(g_key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS) {
            state.SkipWithError("RegQueryValueExA failed");
            break;
        }
    }
}

void BM_RegistryWrite(benchmark::State& state) {
    for (auto _ : state) {
        if (RegSetValueExA(g_key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value_data.data()),
                           static_cast<DWORD>(value_data.size())) != ERROR_SUCCESS) {
            state.SkipWithError("RegSetValueExA failed");
            break;
        }
    }
}

BENCHMARK(BM_RawSocketReadSized);
BENCHMARK(BM_RegistryRead);
BENCHMARK(BM_RawSocketWriteSized);
BENCHMARK(BM_RegistryWrite);

} // namespace

int main(int argc, char** argv) {
    ntsys::testing::TestInstance instance;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Bench", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &g_key, nullptr) != ERROR_SUCCESS ||
        RegSetValueExA(g_key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(value_data.data()),
                       static_cast<DWORD>(value_data.size())) != ERROR_SUCCESS) {
        std::fprintf(stderr, "bench_registry: cannot set up the key in %s\n", instance.root().c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    RegCloseKey(g_key);
    return 0;
}
