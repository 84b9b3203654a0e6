// bench_scm: the status round trip beside raw socket round trips, alone and while other clients
// enumerate, and the cost per service of enumerating 100, 1,000 and 10,000 services with the
// two-call sizing.
#include "bench_setup.h"

#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "testing/raw_client.h"

#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The floor: one small message to a thread and back over a socketpair.
void BM_RawSocketpairEcho(benchmark::State& state) {
    ntsys::Fd ours, theirs;
    if (ntsys::system::socketpair(ours, theirs).is_error()) {
        state.SkipWithError("socketpair");
        return;
    }
    std::thread echo([fd = theirs.get()] {
        char bytes[64];
        while (ntsys::system::read_exact(fd, bytes).is_error() == false)
            (void)ntsys::system::write_all(fd, bytes);
    });
    char bytes[64] = {};
    for (auto _ : state) {
        (void)ntsys::system::write_all(ours.get(), bytes);
        (void)ntsys::system::read_exact(ours.get(), bytes);
    }
    ::shutdown(ours.get(), SHUT_RDWR);
    echo.join();
}
BENCHMARK(BM_RawSocketpairEcho);

// The daemon's own floor: a framed hello call on a raw socket, answered by ntsysd.
void BM_RawDaemonRoundTrip(benchmark::State& state) {
    auto fd = ntsys::system::unix_connect(ntsys::instance::socket_path(bench::instance().root()));
    if (fd.is_error()) {
        state.SkipWithError("connect");
        return;
    }
    ntsys::proto::ClientMessage message;
    message.mutable_call()->mutable_hello()->set_protocol_version(1);
    std::uint64_t serial = 0;
    for (auto _ : state) {
        message.mutable_call()->set_serial(++serial);
        ntsys::proto::Reply reply;
        if (ntsys::write_frame(fd.value().get(), message).is_error() ||
            ntsys::read_frame(fd.value().get(), reply).is_error()) {
            state.SkipWithError("round trip");
            return;
        }
    }
}
BENCHMARK(BM_RawDaemonRoundTrip);

// One status query an iteration; a failed one ends the benchmark with that error.
void query_status_each_iteration(benchmark::State& state, SC_HANDLE service) {
    SERVICE_STATUS status{};
    for (auto _ : state) {
        if (!QueryServiceStatus(service, &status)) {
            state.SkipWithError("QueryServiceStatus");
            return;
        }
        benchmark::DoNotOptimize(status);
    }
}

void BM_QueryServiceStatus(benchmark::State& state) {
    SC_HANDLE service = bench::test_service("BenchQuery");
    query_status_each_iteration(state, service);
}
BENCHMARK(BM_QueryServiceStatus);

// The same status query while other clients, each on its own connection, read the whole list of
// 10,000 services over and over, as consoles refreshing would.
void BM_QueryServiceStatusWhileOthersEnumerate(benchmark::State& state) {
    bench::ensure_services(10000);
    SC_HANDLE service = bench::test_service("BenchQuery");
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < state.range(0); ++i) {
        readers.emplace_back([&done] {
            ntsys::testing::RawClient client(bench::instance().root());
            ntsys::proto::ScmCall call;
            auto* enumerate = call.mutable_enum_services();
            enumerate->set_manager(client.open_manager());
            enumerate->set_service_type(SERVICE_WIN32);
            enumerate->set_service_state(SERVICE_STATE_ALL);
            enumerate->set_buffer_size(64u << 20);
            enumerate->set_record_size(sizeof(ENUM_SERVICE_STATUSA));
            while (!done)
                client.call(call);
        });
    }
    query_status_each_iteration(state, service);
    done = true;
    for (auto& reader : readers)
        reader.join();
}
BENCHMARK(BM_QueryServiceStatusWhileOthersEnumerate)->Arg(1)->Arg(4)->UseRealTime();

// Measure, then read the whole list, as a console does for every refresh.
void BM_EnumServicesStatus(benchmark::State& state) {
    int count = static_cast<int>(state.range(0));
    bench::ensure_services(count);
    std::vector<BYTE> buffer;
    DWORD listed = 0;
    for (auto _ : state) {
        DWORD needed = 0, returned = 0, resume = 0;
        EnumServicesStatusA(bench::manager(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed,
                            &returned, &resume);
        buffer.resize(needed);
        resume = 0;
        if (!EnumServicesStatusA(bench::manager(), SERVICE_WIN32, SERVICE_STATE_ALL,
                                 reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()), needed, &needed,
                                 &returned, &resume)) {
            state.SkipWithError("EnumServicesStatusA");
            return;
        }
        listed = returned;
    }
    state.counters["services"] = listed;
    state.counters["per_service"] = benchmark::Counter(listed, benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnumServicesStatus)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
