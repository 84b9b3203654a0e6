// Discovery between two computers on a link the test made: each in its own network namespace with
// its own message bus and avahi-daemon. Needs root, iproute2, dbus-daemon and avahi-daemon.
#include "NTServers.h"

#include "testing/far_network.h"
#include "testing/network_namespace.h"
#include "testing/test_avahi.h"
#include "testing/two_computers.h"

#include <ntsys/kernel.h>
#include <ntsys/net.h>
#include <ntsys/registry.h>
#include <ntsys/scm.h>
#include <ntsys/text.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using helmdesk::NTServers;
using helmdesk::Variant;
using ntsys::testing::FarSshd;
using ntsys::testing::NetworkNamespace;
using ntsys::testing::TestAvahi;
using ntsys::testing::TwoComputers;
using ntsys::testing::VethLink;
using ntsys::testing::wait_until;
using Names = std::vector<std::string>;

Names browse_list(DWORD level) {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    Names names;
    if (NetServerEnum(nullptr, level, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_NT, nullptr,
                      nullptr) != NERR_Success)
        return {"(failed)"};
    for (DWORD i = 0; i < read; ++i)
        names.push_back(ntsys::to_utf8(level == 101
                                           ? reinterpret_cast<SERVER_INFO_101*>(buffer)[i].sv101_name
                                           : reinterpret_cast<SERVER_INFO_100*>(buffer)[i].sv100_name));
    NetApiBufferFree(buffer);
    return names;
}

Names servers_of(const Variant& result) {
    Names names;
    const auto* array = result.array();
    for (std::int32_t i = 1; array && i <= array->upper_bound(1).value_or(0); ++i)
        names.push_back(ntsys::to_utf8(*array->at({i})->text()));
    return names;
}

std::string computer_key(const char* name) {
    return std::string("Software\\ntsys\\Network\\Computers\\") + name;
}

constexpr unsigned far_ssh_port = 2222;

} // namespace

// HOMEPC in one namespace and FARPC in another, one link between them; the registry of HOMEPC
// lists no computer, so FARPC can only come from the network.
class Discovery : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string reason = ntsys::testing::network_namespace_skip_reason(); !reason.empty())
            GTEST_SKIP() << reason;
        if (std::string reason = ntsys::testing::avahi_skip_reason(); !reason.empty())
            GTEST_SKIP() << reason;
        m_home = std::make_unique<NetworkNamespace>("home");
        m_far = std::make_unique<NetworkNamespace>("far");
        if (!m_home->ready() || !m_far->ready())
            GTEST_SKIP() << "network namespaces cannot be made here";
        m_link = std::make_unique<VethLink>(m_home->name(), m_far->name(), 1);
        ASSERT_TRUE(m_link->ready());
        m_computers = std::make_unique<TwoComputers>();
        // FARPC publishes the SSH port its settings name (read when its daemon starts).
        HKEY far_machine = nullptr;
        ASSERT_EQ(RegConnectRegistryA("\\\\FARPC", HKEY_LOCAL_MACHINE, &far_machine), ERROR_SUCCESS);
        HKEY network = nullptr;
        ASSERT_EQ(RegCreateKeyExA(far_machine, "Software\\ntsys\\Network", 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &network, nullptr),
                  ERROR_SUCCESS);
        DWORD port = far_ssh_port;
        ASSERT_EQ(RegSetValueExA(network, "SshPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port),
                                 sizeof(port)),
                  ERROR_SUCCESS);
        RegCloseKey(network);
        RegCloseKey(far_machine);
        ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, computer_key(TwoComputers::remote_name).c_str()),
                  ERROR_SUCCESS);
        m_computers->remote().stop();
        ASSERT_TRUE(m_computers->remote().start());
        // Both daemons run already without a bus; Avahi comes after them.
        auto& home = m_computers->local();
        auto& far = m_computers->remote();
        m_home_avahi = std::make_unique<TestAvahi>(*m_home, m_link->first_device(), "homepc",
                                                   home.bus_socket(), home.root());
        // Besides FARPC's daemon, FARPC's Avahi itself publishes what any peer could: names that must
        // never become computers here, and one that may.
        std::vector<TestAvahi::Service> peer_services = {
            {"-oProxyCommand=sh", "_ntsys._tcp", 22},
            {"FAR PC", "_ntsys._tcp", 22},
            {"$(id)", "_ntsys._tcp", 22},
            {"SIXTEENCHARSXYZW", "_ntsys._tcp", 22},
            {"caf\xc3\xa9", "_ntsys._tcp", 22},
            {"GOODPC", "_ntsys._tcp", 22},
        };
        m_far_avahi = std::make_unique<TestAvahi>(*m_far, m_link->second_device(), "farpc", far.bus_socket(),
                                                  far.root(), peer_services);
        ASSERT_TRUE(m_home_avahi->ready()) << m_home_avahi->log();
        ASSERT_TRUE(m_far_avahi->ready()) << m_far_avahi->log();
    }

    bool far_listed() {
        Names names = browse_list(101);
        return std::find(names.begin(), names.end(), "FARPC") != names.end();
    }

    std::unique_ptr<NetworkNamespace> m_home, m_far;
    std::unique_ptr<VethLink> m_link;
    std::unique_ptr<TwoComputers> m_computers;
    std::unique_ptr<TestAvahi> m_home_avahi, m_far_avahi;
};

TEST_F(Discovery, ListsBothComputersOnceAndMarksTheLocalOne) {
    ASSERT_TRUE(wait_until([&] { return browse_list(101).size() >= 3; }, std::chrono::seconds(20)))
        << m_home_avahi->log() << m_far_avahi->log();
    // HOMEPC hears its own publication too; it stays one entry. Of the peer's other names only the
    // one that can be a computer name is taken.
    const Names expected = {"HOMEPC", "FARPC", "GOODPC"};
    EXPECT_EQ(browse_list(101), expected);
    EXPECT_EQ(browse_list(100), expected);
    EXPECT_EQ(servers_of(NTServers().GetServers()), (Names{"HOMEPC (Local)", "FARPC", "GOODPC"}));
    // Anyone on the computer may ask: the list is what the network tells every listener anyway.
    if (ntsys::testing::can_drop_privileges()) {
        EXPECT_EQ(ntsys::testing::run_unprivileged([&] { return browse_list(101) == expected ? 0 : 1; }), 0);
    }

    // FARPC's Avahi goes: its goodbye takes it off the list.
    m_far_avahi.reset();
    EXPECT_TRUE(wait_until([&] { return browse_list(101).size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(browse_list(101), Names{"HOMEPC"});

    // Its bus and Avahi come back: FARPC's daemon, still running, publishes again by itself.
    auto& far = m_computers->remote();
    m_far_avahi =
        std::make_unique<TestAvahi>(*m_far, m_link->second_device(), "farpc", far.bus_socket(), far.root());
    ASSERT_TRUE(m_far_avahi->ready()) << m_far_avahi->log();
    EXPECT_TRUE(wait_until([&] { return far_listed(); }, std::chrono::seconds(20)));

    // A daemon that talks to Avahi still stops cleanly.
    int status = m_computers->local().stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A found computer is reached at the address and port it answered from, and must show the host key
// known for its name: known_hosts names FARPC's key by the name alone, not by any address.
TEST_F(Discovery, FoundComputerIsReachedAtItsAnswerThroughSsh) {
    if (std::string reason = ntsys::testing::far_network_skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_TRUE(wait_until([&] { return far_listed(); }, std::chrono::seconds(20)));
    std::string folder = m_computers->local().root() + "/ssh";
    ::mkdir(folder.c_str(), 0700);
    FarSshd sshd(*m_far, m_link->second_address(), folder, far_ssh_port, "farpc");
    ASSERT_TRUE(sshd.ready()) << ntsys::testing::read_text_file(folder + "/sshd.log");
    ntsys::testing::write_client_config(folder, "client_key");
    TwoComputers::set_setting("RemoteShell", "/usr/bin/ssh");
    TwoComputers::set_setting("RemoteShellConfig", folder + "/ssh_config");
    TwoComputers::set_setting("ConnectTimeout", 3u);
    // The mapping says who to be and where the far instance is, not where the computer is.
    TwoComputers::map_value(TwoComputers::remote_name, "User", "root");
    TwoComputers::map_value(TwoComputers::remote_name, "Root", m_computers->remote().root());
    TwoComputers::map_value(TwoComputers::remote_name, "Program", ntsys::testing::program_path("ntsysd"));

    // From inside HOMEPC's namespace, where FARPC's address is on the link.
    int reached = ntsys::testing::run_in_namespace(m_home->name(), [] {
        HKEY far_machine = nullptr;
        if (RegConnectRegistryA("\\\\FARPC", HKEY_LOCAL_MACHINE, &far_machine) != ERROR_SUCCESS)
            return 1;
        HKEY key = nullptr;
        if (RegOpenKeyExA(far_machine, "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName", 0,
                          KEY_READ, &key) != ERROR_SUCCESS)
            return 2;
        char name[64] = {};
        DWORD size = sizeof(name) - 1;
        LSTATUS read =
            RegQueryValueExA(key, "ComputerName", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
        RegCloseKey(key);
        RegCloseKey(far_machine);
        return read == ERROR_SUCCESS && std::string(name) == "FARPC" ? 0 : 3;
    });
    EXPECT_EQ(reached, 0) << ntsys::testing::read_text_file(folder + "/sshd.log");

    // A mapped host wins over the answer: here one where no computer listens.
    TwoComputers::map_value(TwoComputers::remote_name, "Host", "127.0.0.1");
    int refused = ntsys::testing::run_in_namespace(m_home->name(), [] {
        return OpenSCManagerA("\\\\FARPC", nullptr, SC_MANAGER_CONNECT) == nullptr &&
                       GetLastError() == RPC_S_SERVER_UNAVAILABLE
                   ? 0
                   : 1;
    });
    EXPECT_EQ(refused, 0);
}
