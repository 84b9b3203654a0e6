// Cost of the console's refresh per service, beside one QueryServiceStatus round trip, in one run.
#include "GenericService.h"

#include "testing/test_instance.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

// Must stay above 500, since BM_QueryServiceStatus opens BenchService500.
constexpr int service_count = 1000;

// One daemon with the services for the whole run; they are never started.
ntsys::testing::TestInstance& instance() {
    // Runs on the first call only. The library may call a benchmark function several times while
    // it settles the iteration count, and later calls get the same daemon.
    static auto made = [] {
        auto created = std::make_unique<ntsys::testing::TestInstance>();
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        for (int i = 0; i < service_count; ++i) {
            std::string name = "BenchService" + std::to_string(i);
            std::string path = "/usr/bin/true " + name;
            SC_HANDLE service = CreateServiceA(
                manager, name.c_str(), ("Bench Service " + std::to_string(i)).c_str(), SERVICE_ALL_ACCESS,
                SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr,
                nullptr, "Bench\0\0", nullptr, nullptr);
            // A service that could not be made is passed over here; BM_GetServiceStatus then fails
            // on its row count.
            if (service)
                CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
        return created;
    }();
    return *made;
}

void BM_GetServiceStatus(benchmark::State& state) {
    instance();
    helmdesk::GenericService client;
    std::int32_t rows = 0;
    for (auto _ : state) {
        auto table = client.GetServiceStatus().object_as<helmdesk::ObjectData>();
        // A result that is not a table counts as 0 rows, which the check after the loop turns into
        // an error.
        rows = table ? table->DataRows() : 0;
        benchmark::DoNotOptimize(rows);
    }
    if (rows != service_count)
        state.SkipWithError("the report did not list every service");
    // The inverted rate is time divided by iterations times rows: 10 refreshes of 1000 services in
    // 2 s give 200 us per service.
    state.counters["services"] = rows;
    state.counters["per_service"] = benchmark::Counter(
        double(state.iterations()) * rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_QueryServiceStatus(benchmark::State& state) {
    instance();
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    // Opened outside the loop, so that an iteration holds the query alone.
    SC_HANDLE service = OpenServiceA(manager, "BenchService500", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    for (auto _ : state) {
        if (!QueryServiceStatus(service, &status))
            state.SkipWithError("QueryServiceStatus failed");
        benchmark::DoNotOptimize(status.dwCurrentState);
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

} // namespace

// Real time, because the caller mostly waits for an answer and its own processor time would leave
// that wait out.
BENCHMARK(BM_GetServiceStatus)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_QueryServiceStatus)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
