// The cost of reaching an Inkwell object: through its virtual table, through IDispatch by DISPID
// and by name, creating it, and writing one entry through it into a real daemon's log.
#include "Inkwell.h"
#include "testing/test_instance.h"

#include <ntsys/com_ptr.h>
#include <ntsys/eventlog.h>

#include <benchmark/benchmark.h>

#include <cstdio>

using ntsys::ComPtr;

namespace {

ComPtr<_AppEventLog> create_log() {
    ComPtr<_AppEventLog> log;
    CoCreateInstance(CLSID_AppEventLog, nullptr, CLSCTX_INPROC_SERVER, IID__AppEventLog, log.put_void());
    return log;
}

// Each round is one put and one get, so the reported time covers two calls, as it does in the
// late-bound benchmarks.
void BM_EarlyBoundProperty(benchmark::State& state) {
    auto log = create_log();
    LONG category = 3, read = 0;
    for (auto _ : state) {
        log->put_EventCategory(&category);
        log->get_EventCategory(&read);
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_EarlyBoundProperty);

// Puts and gets EventCategory through Invoke; with by_name, each round looks the DISPID up first.
void late_bound_property(benchmark::State& state, bool by_name) {
    auto log = create_log();
    std::u16string name = u"EventCategory";
    LPOLESTR names[] = {name.data()};
    DISPID id = 0;
    // Looked up once outside the timed loop; this is the DISPID that every round uses when by_name
    // is false.
    log->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id);
    ntsys::Variant value = ntsys::Variant::from_i4(3);
    // A property put through IDispatch must pass its new value as an argument named
    // DISPID_PROPERTYPUT, hence one argument and one named argument in put_params. The get takes
    // none.
    DISPID put = DISPID_PROPERTYPUT;
    DISPPARAMS put_params{value.get(), &put, 1, 1};
    DISPPARAMS get_params{nullptr, nullptr, 0, 0};
    for (auto _ : state) {
        if (by_name)
            log->GetIDsOfNames(IID_IUnknown, names, 1, 0, &id);
        // A fresh Variant each round, so its construction and destruction are part of the measured
        // time.
        ntsys::Variant result;
        log->Invoke(id, IID_IUnknown, 0, DISPATCH_PROPERTYPUT, &put_params, nullptr, nullptr, nullptr);
        log->Invoke(id, IID_IUnknown, 0, DISPATCH_PROPERTYGET, &get_params, result.get(), nullptr, nullptr);
        benchmark::DoNotOptimize(result->lVal);
    }
}
void BM_LateBoundPropertyByDispid(benchmark::State& state) {
    late_bound_property(state, false);
}
void BM_LateBoundPropertyByName(benchmark::State& state) {
    late_bound_property(state, true);
}
BENCHMARK(BM_LateBoundPropertyByDispid);
BENCHMARK(BM_LateBoundPropertyByName);

// Every creation reads the class's registration from the daemon and parses the type library.
void BM_CreateAndRelease(benchmark::State& state) {
    // The temporary pointer dies at the end of the statement, so each round includes the release.
    for (auto _ : state)
        benchmark::DoNotOptimize(create_log().get());
}
BENCHMARK(BM_CreateAndRelease);

void BM_WriteEventLog(benchmark::State& state) {
    auto log = create_log();
    ntsys::Bstr server(u""), source(u"BenchInkwell"), data(u"Error Number: 5");
    // Set before the loop, so that the timing covers WriteEventLog alone.
    log->put_EventDataBuffer(data.by_reference());
    LONG type = EVENTLOG_INFORMATION_TYPE, id = 0x40000002, result = 0;
    for (auto _ : state)
        log->WriteEventLog(server.by_reference(), source.by_reference(), &type, &id, &result);
    if (result != INKWELL_TRUE)
        state.SkipWithError("WriteEventLog failed");
}
// Real time, because the work done in the daemon does not show in this process's CPU time.
BENCHMARK(BM_WriteEventLog)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Comes first, so that both registrations below reach this instance, and lives until main
    // returns, after the last benchmark.
    ntsys::testing::TestInstance instance;
    auto registered = ntsys::testing::run_program(ntsys::testing::program_path("regsvr"), {INKWELL_LIBRARY});
    // For the benchmarks that call an object of a server program; they share this main.
    auto server = ntsys::testing::run_program(MARSHAL_SERVER, {"/RegServer"});
    if (registered.exit_code != 0 || server.exit_code != 0) {
        std::fprintf(stderr, "registration failed (%d, %d): %s%s\n", registered.exit_code, server.exit_code,
                     registered.errors.c_str(), server.errors.c_str());
        return 1;
    }
    // The benchmarks create COM objects on this thread, so COM must be ready before they run and
    // stay so until they end.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    CoUninitialize();
    return 0;
}
