// Beacon as its clients see it: registration, the beeping loop, one server for every client, and
// its end when the last object goes, also when a client dies in the middle of the call.
#include "Beacon.h"
#include "testing/msgbox_log.h"
#include "testing/started_programs.h"
#include "testing/test_instance.h"
#include "version_resource.h"

#include <ntsys/com_ptr.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

namespace {

using ntsys::testing::program_path;
using ntsys::testing::wait_until;
using namespace std::chrono_literals;

// automate as a client in another process.
class Client : public ntsys::testing::SpawnedProgram {
  public:
    explicit Client(std::vector<std::string> arguments)
        : SpawnedProgram(with_automate(std::move(arguments))) {}

  private:
    // Static because it runs before the base class is constructed: the program's path goes in
    // front, so {"Beacon.cBeacon"} becomes {automate's path, "Beacon.cBeacon"}.
    static std::vector<std::string> with_automate(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), program_path("automate"));
        return arguments;
    }
};

// Every test gets its own instance and beep log, with Beacon registered before the test body runs.
class BeaconServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("NTSYS_BEEP_LOG", m_beeps.c_str(), 1);
        auto registered = ntsys::testing::run_program(BEACON_PROGRAM, {"/RegServer"});
        ASSERT_EQ(registered.exit_code, 0) << registered.errors;
    }
    void TearDown() override {
        ::unsetenv("NTSYS_BEEP_LOG");
        ::unsetenv("NTSYS_TIME_SCALE");
    }

    // Counts only the servers under this instance's root, so a Beacon started elsewhere does not
    // disturb the tests.
    std::vector<ntsys::testing::StartedProgram> servers() {
        return ntsys::testing::running_programs_of("Beacon", m_instance.root());
    }
    // Polls, because the server is another process and needs a moment to end after its last object
    // goes.
    bool no_server_left() {
        return wait_until([&] { return servers().empty(); }, 10s);
    }
    std::vector<ntsys::testing::BeepRecord> beeps() { return ntsys::testing::read_beep_log(m_beeps); }
    // Asks for at least count beeps, not exactly count, because the loop may go on beeping between
    // two looks at the log.
    bool beeped(size_t count, std::chrono::milliseconds deadline) {
        return wait_until([&] { return beeps().size() >= count; }, deadline);
    }

    ntsys::testing::TestInstance m_instance;            // The daemon whose registry holds Beacon.
    // Must stay declared after m_instance: its initializer calls root(), and members are
    // constructed in order of declaration.
    std::string m_beeps = m_instance.root() + "/beeps"; // Where the server's beeps are recorded.
};

// Returns the output of reg query, or a marker such as "<exit 1>" when the query fails, so a test
// can tell a missing key from a present one by how the text begins.
std::string query(const std::string& key) {
    auto result = ntsys::testing::run_program(program_path("reg"), {"query", key});
    return result.exit_code == 0 ? result.output : "<exit " + std::to_string(result.exit_code) + ">";
}

} // namespace

TEST_F(BeaconServer, RegServerRegistersAndUnregServerRemoves) {
    const std::string clsid = "{1CF93B29-E138-11D0-8828-00A024704CB5}";
    EXPECT_NE(query("HKCR\\Beacon.cBeacon\\CLSID").find(clsid), std::string::npos);
    std::string server = query("HKCR\\CLSID\\" + clsid + "\\LocalServer32");
    EXPECT_NE(server.find(std::string("\"") + BEACON_PROGRAM + "\""), std::string::npos) << server;
    EXPECT_NE(query("HKCR\\CLSID\\" + clsid + "\\ProgID").find("Beacon.cBeacon"), std::string::npos);
    EXPECT_NE(query("HKCR\\CLSID\\" + clsid + "\\TypeLib").find("{1CF93B27-E138-11D0-8828-00A024704CB5}"),
              std::string::npos);
    // The key carries the library's version, 2.0, and its locale in hexadecimal, 409; both must
    // agree with what the type library itself reports.
    EXPECT_NE(
        query("HKCR\\TypeLib\\{1CF93B27-E138-11D0-8828-00A024704CB5}\\2.0\\409\\win64").find(BEACON_PROGRAM),
        std::string::npos);

    auto removed = ntsys::testing::run_program(BEACON_PROGRAM, {"/UnregServer"});
    ASSERT_EQ(removed.exit_code, 0) << removed.errors;
    // rfind with position 0 matches only at the very start, so a result of 0 means the query
    // failed and the key is gone.
    EXPECT_EQ(query("HKCR\\Beacon.cBeacon").rfind("<exit", 0), 0u);
    EXPECT_EQ(query("HKCR\\CLSID\\" + clsid).rfind("<exit", 0), 0u);
    EXPECT_EQ(query("HKCR\\TypeLib\\{1CF93B27-E138-11D0-8828-00A024704CB5}").rfind("<exit", 0), 0u);
    EXPECT_EQ(query("HKCR\\Interface\\{1CF93B28-E138-11D0-8828-00A024704CB5}").rfind("<exit", 0), 0u);
}

TEST_F(BeaconServer, ACallBeepsFourTimesHalfASecondApartThenRestsAndKillingTheClientEndsTheServer) {
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    Client client({"Beacon.cBeacon", "call", "Beacon"});
    // Thirteen beeps are three whole passes and the first beep of the fourth, so the records hold
    // three long rests, before beeps 4, 8 and 12 counted from 0.
    ASSERT_TRUE(beeped(13, 20s));
    // At this scale a pass takes about 215 ms and the whole call about 36 minutes, so a server
    // that ends within ten seconds cannot have finished its loop.
    client.kill();
    EXPECT_TRUE(no_server_left());

    auto records = beeps();
    // An assertion, not an expectation, because the loop below reads records[0].
    ASSERT_GE(records.size(), 13u);
    for (size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("beep " + std::to_string(i));
        EXPECT_EQ(records[i].call, "MessageBeep");
        EXPECT_EQ(records[i].type, 0u);
        EXPECT_EQ(records[i].pid, records[0].pid);
        if (i == 0)
            continue;
        // 500 ms and 20 s at a hundredth of the time; sleeps only ever run long.
        long long gap_us = records[i].time_us - records[i - 1].time_us;
        // The gap before beep 4, 8 and so on is the rest between passes: 20 s becomes 200,000
        // microseconds, less 1,000 of tolerance.
        if (i % 4 == 0) {
            EXPECT_GE(gap_us, 200'000 - 1'000);
            EXPECT_LT(gap_us, 400'000);
        } else {
            // Within a pass 500 ms becomes 5,000 microseconds. The upper limit leaves room for a
            // busy machine yet stays below the shortest rest accepted above, so the two kinds of
            // gap cannot be confused.
            EXPECT_GE(gap_us, 5'000 - 500);
            EXPECT_LT(gap_us, 100'000);
        }
    }
}

TEST_F(BeaconServer, ClientsShareOneServerAndCreatingDuringACallDoesNotWait) {
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    Client first({"Beacon.cBeacon", "call", "Beacon"});
    // The first beep proves that the first call is running before the other clients start.
    ASSERT_TRUE(beeped(1, 20s));
    Client second({"Beacon.cBeacon", "call", "Beacon"});
    // A third client creates and releases an object while the first one's call runs.
    Client third({"Beacon.cBeacon"});
    // The running call needs far longer than ten seconds, so a creation that had to wait for it
    // would miss this limit.
    EXPECT_EQ(third.exit_code_within(10s), 0);
    ASSERT_TRUE(beeped(12, 20s));
    EXPECT_EQ(servers().size(), 1u);
    for (const auto& beep : beeps())
        EXPECT_EQ(beep.pid, beeps()[0].pid);
    first.kill();
    // The second client's call runs once the first one's is gone with its server... unless the
    // server is still held by the second client, which it is.
    std::this_thread::sleep_for(300ms);
    // Still exactly one: the second client neither lost its server nor caused another to start.
    EXPECT_EQ(servers().size(), 1u);
    second.kill();
    EXPECT_TRUE(no_server_left());
}

// The client whose call runs dies while another holds an object and has queued its own call: the dead
// client's call ends at its next beep, and the other's call runs its whole length on the same server.
TEST_F(BeaconServer, ACallWhoseClientIsGoneEndsAtItsNextBeepAndTheNextCallRuns) {
    ::setenv("NTSYS_TIME_SCALE", "0.00001", 1);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        ntsys::ComPtr<IDispatch> beacon;
        ASSERT_EQ(
            CoCreateInstance(CLSID_cBeacon, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, beacon.put_void()),
            S_OK);
        Client first({"Beacon.cBeacon", "call", "Beacon"});
        ASSERT_TRUE(beeped(1, 20s));
        long long gone_us = 0; // When the first client had died, as the beep records count time.
        std::jthread killer([&] {
            std::this_thread::sleep_for(50ms); // The call below is queued by then.
            first.kill();
            gone_us = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
        });
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        HRESULT called = beacon->Invoke(DISPID_cBeacon_Beacon, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr,
                                        nullptr, nullptr);
        killer.join();
        EXPECT_EQ(called, S_OK);
        std::vector<ntsys::testing::BeepRecord> records = beeps();
        size_t before_gone = 0;
        while (before_gone < records.size() && records[before_gone].time_us <= gone_us)
            ++before_gone;
        // The second call made all 40,000 beeps; the first hardly any after its client had gone (only
        // those before the server saw the socket close), not the rest of its 40,000.
        ASSERT_GT(records.size(), 40000u);
        size_t first_call = records.size() - 40000;
        EXPECT_LE(first_call, before_gone + 4000)
            << records.size() << " beeps, " << before_gone << " before the first client was gone";
        for (const auto& beep : records)
            ASSERT_EQ(beep.pid, records[0].pid) << "one server";
    }
    EXPECT_TRUE(no_server_left());
    CoUninitialize();
}

TEST_F(BeaconServer, ACallReturnsSuccessAfterTenThousandPasses) {
    ::setenv("NTSYS_TIME_SCALE", "0.00001", 1);
    Client client({"Beacon.cBeacon", "call", "Beacon"});
    // 10,000 passes of 21.5 s are 215,000 s, which the scale brings down to 2.15 s of sleep; the
    // rest of the limit is for the overhead of 40,000 short sleeps and log records.
    EXPECT_EQ(client.exit_code_within(180s), 0);
    auto records = beeps();
    // Exact, since the call has returned: 10,000 passes of four beeps.
    EXPECT_EQ(records.size(), 40000u);
    EXPECT_TRUE(no_server_left());
}

// Here the test process is itself the client, so it initializes COM and holds the references that
// keep the server running.
TEST_F(BeaconServer, ReleasingTheLastObjectEndsTheServer) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(u"Beacon.cBeacon", &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_cBeacon);
    {
        // The inner scope releases both pointers before the wait for the server's end and before
        // CoUninitialize; a reference still held would keep the server alive.
        ntsys::ComPtr<IDispatch> beacon;
        ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IDispatch, beacon.put_void()), S_OK);
        ntsys::ComPtr<_cBeacon> early;
        EXPECT_EQ(beacon->QueryInterface(IID__cBeacon, early.put_void()), S_OK);
        DISPID id = 0;
        LPOLESTR names[] = {const_cast<LPOLESTR>(u"Beacon")};
        EXPECT_EQ(beacon->GetIDsOfNames(GUID_NULL, names, 1, 0, &id), S_OK);
        // The number found by name must equal the constant in the client header, or clients that
        // compiled it in would call the wrong member.
        EXPECT_EQ(id, DISPID_cBeacon_Beacon);
        EXPECT_EQ(servers().size(), 1u);
    }
    EXPECT_TRUE(no_server_left());
    CoUninitialize();
}

TEST(BeaconProgram, CarriesItsVersionDataAndTypeLibrary) {
    auto version = VersionResourceOfFile(BEACON_PROGRAM);
    ASSERT_TRUE(version);
    EXPECT_EQ(std::vector<WORD>(version->FileVersion, version->FileVersion + 4),
              (std::vector<WORD>{1, 0, 0, 0}));
    EXPECT_EQ(std::vector<WORD>(version->ProductVersion, version->ProductVersion + 4),
              (std::vector<WORD>{1, 0, 0, 0}));
    EXPECT_EQ(VersionString(*version, "FileVersion"), "1.00");
    EXPECT_EQ(VersionString(*version, "ProductVersion"), "1.00");
    EXPECT_EQ(VersionString(*version, "ProductName"), "Beacon");
    EXPECT_EQ(VersionString(*version, "InternalName"), "Beacon");
    EXPECT_EQ(VersionString(*version, "OriginalFilename"), "Beacon.exe");
    EXPECT_NE(std::string(version->Strings).find("\nOLESelfRegister=\n"), std::string::npos);

    ntsys::ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(BEACON_PROGRAM_U, library.put()), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(attributes->guid == LIBID_Beacon);
    EXPECT_EQ(attributes->wMajorVerNum, 2);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0x409u);
    ntsys::Bstr help;
    library->GetDocumentation(-1, nullptr, help.put(), nullptr, nullptr);
    EXPECT_EQ(help.str(), u"");
    ntsys::ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(IID__cBeacon, info.put()), S_OK);
    TYPEATTR* type = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&type), S_OK);
    EXPECT_EQ(type->wTypeFlags, TYPEFLAG_FHIDDEN | TYPEFLAG_FDUAL | TYPEFLAG_FNONEXTENSIBLE |
                                    TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    // The dual interface derives from IDispatch.
    ASSERT_EQ(type->cImplTypes, 1);
    HREFTYPE base_reference = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &base_reference), S_OK);
    ntsys::ComPtr<ITypeInfo> base;
    ASSERT_EQ(info->GetRefTypeInfo(base_reference, base.put()), S_OK);
    TYPEATTR* base_type = nullptr;
    ASSERT_EQ(base->GetTypeAttr(&base_type), S_OK);
    EXPECT_TRUE(base_type->guid == IID_IDispatch);
    ASSERT_EQ(type->cFuncs, 1);
    FUNCDESC* function = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &function), S_OK);
    EXPECT_EQ(function->memid, DISPID_cBeacon_Beacon);
    EXPECT_EQ(function->oVft, static_cast<SHORT>(7 * sizeof(void*)));
    EXPECT_EQ(function->cParams, 0);
    EXPECT_EQ(function->invkind, INVOKE_FUNC);
    ntsys::ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(library->GetTypeInfoOfGuid(CLSID_cBeacon, coclass.put()), S_OK);
    TYPEATTR* class_attributes = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&class_attributes), S_OK);
    EXPECT_EQ(class_attributes->wTypeFlags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
}
