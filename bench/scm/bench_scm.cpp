// bench_scm [ROUNDS [start]]: the service control manager's figures, each beside its baseline in the same
// run, interleaved round by round: the status query beside a raw round trip to the daemon, alone
// and while other clients enumerate; listing 100, 1,000 and 10,000 services (the database holds
// exactly that many when each is measured); and a start until the service runs beside a trivial
// program's spawn until its first message (bench_start.cpp; with "start", only those).
#include "bench_setup.h"

#include "core/frame.h"
#include "core/instance.h"
#include "core/system.h"
#include "proto/ntsys.pb.h"
#include "support/paired.h"
#include "testing/raw_client.h"

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// The daemon's own floor: a framed hello call on a raw socket, answered by ntsysd.
class RawDaemon {
  public:
    RawDaemon() {
        auto fd = ntsys::system::unix_connect(ntsys::instance::socket_path(bench::instance().root()));
        if (!fd.is_error())
            m_fd = fd.release_value();
        m_message.mutable_call()->mutable_hello()->set_protocol_version(1);
    }
    bool round_trip() {
        m_message.mutable_call()->set_serial(++m_serial);
        ntsys::proto::Reply reply;
        return !ntsys::write_frame(m_fd.get(), m_message).is_error() &&
               !ntsys::read_frame(m_fd.get(), reply).is_error() && reply.serial() == m_serial;
    }

  private:
    ntsys::Fd m_fd;                        // A connection of its own.
    ntsys::proto::ClientMessage m_message; // The hello call.
    std::uint64_t m_serial = 0;            // Of the last call.
};

// Measure, then read the whole list, as a console does for every refresh; false when the list is
// not exactly `expected` long.
bool list_services(std::vector<BYTE>& buffer, DWORD expected) {
    DWORD needed = 0, returned = 0, resume = 0;
    EnumServicesStatusA(bench::manager(), SERVICE_WIN32, SERVICE_STATE_ALL, nullptr, 0, &needed, &returned,
                        &resume);
    buffer.resize(needed);
    resume = 0;
    return EnumServicesStatusA(bench::manager(), SERVICE_WIN32, SERVICE_STATE_ALL,
                               reinterpret_cast<LPENUM_SERVICE_STATUSA>(buffer.data()), needed, &needed,
                               &returned, &resume) &&
           returned == expected;
}

// Grows the database to each size in turn and times listing it whole. The listing's baseline is the
// raw round trip, so the ratio shows what the services add to one call.
void measure_enumerations(int rounds) {
    std::vector<BYTE> buffer;
    RawDaemon raw;
    for (int count : {100, 1000, 10000}) {
        bench::ensure_services(count);
        int operations = count >= 10000 ? 10 : count >= 1000 ? 50 : 200;
        auto result = bench::paired(
            rounds, operations, [&] { return list_services(buffer, static_cast<DWORD>(count)); },
            [&] { return raw.round_trip(); });
        std::string name = "EnumServicesStatusA of " + std::to_string(count) + " services";
        bench::print(name.c_str(), "raw round trip to ntsysd", result, rounds);
        if (!result.failed)
            std::printf("    %.3f us a service\n", result.figure_us / count);
    }
}

void measure_status(int rounds) {
    SC_HANDLE service = bench::test_service("BenchQuery");
    SERVICE_STATUS status{};
    auto query = [&] { return QueryServiceStatus(service, &status) != 0; };
    RawDaemon raw;
    bench::print("QueryServiceStatus", "raw round trip to ntsysd",
                 bench::paired(rounds, 2000, query, [&] { return raw.round_trip(); }), rounds);
    // The same while other clients, each on its own connection, read the whole list of services
    // over and over, as consoles refreshing would.
    for (int readers : {1, 4}) {
        std::atomic<bool> done{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i) {
            threads.emplace_back([&done] {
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
        std::string name = "QueryServiceStatus, " + std::to_string(readers) + " listing 10,001";
        bench::print(name.c_str(), "raw round trip, the same listing on",
                     bench::paired(rounds, 500, query, [&] { return raw.round_trip(); }), rounds);
        done = true;
        for (auto& thread : threads)
            thread.join();
    }
}

} // namespace

void measure_start(int rounds);

int main(int argc, char** argv) {
    int rounds = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 11;
    bool starts_only = argc > 2 && std::string(argv[2]) == "start";
    if (!starts_only) {
        measure_enumerations(rounds);
        measure_status(rounds);
    }
    measure_start(rounds);
    return 0;
}
