// Ten computers on one bridge, each with its own sshd, Avahi and daemon: HOMEPC finds them all, the
// tools reach all of them through the real ssh, and computers cut off or losing packets are told
// apart from those that answer. Skipped where namespaces, sshd or Avahi cannot be had here.
#include "testing/fleet.h"
#include "testing/temporary_folder.h"
#include "testing/two_computers.h"

#include <ntsys/net.h>
#include <ntsys/text.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

using ntsys::testing::Fleet;
using ntsys::testing::program_path;
using ntsys::testing::ProgramResult;
using ntsys::testing::TwoComputers;
using Clock = std::chrono::steady_clock;

namespace {

constexpr unsigned fleet_size = 10;
constexpr unsigned call_limit_s = 3;

std::vector<std::string> browse_list() {
    LPBYTE buffer = nullptr;
    DWORD read = 0, total = 0;
    std::vector<std::string> names;
    if (NetServerEnum(nullptr, 100, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_NT, nullptr,
                      nullptr) != NERR_Success)
        return names;
    for (DWORD i = 0; i < read; ++i)
        names.push_back(ntsys::to_utf8(reinterpret_cast<SERVER_INFO_100*>(buffer)[i].sv100_name));
    NetApiBufferFree(buffer);
    return names;
}

ProgramResult tool(const std::string& name, const std::vector<std::string>& arguments) {
    return ntsys::testing::run_program(program_path(name), arguments);
}

// The computers whose heading is followed by the line looked for, and those that failed on standard error.
std::vector<std::string> answered(const std::string& output, const std::string& line_part) {
    std::vector<std::string> names;
    std::istringstream lines(output);
    std::string current;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("\\\\", 0) == 0 && line.back() == ':')
            current = line.substr(2, line.size() - 3);
        else if (!current.empty() && line.find(line_part) != std::string::npos &&
                 (names.empty() || names.back() != current))
            names.push_back(current);
    }
    return names;
}

std::vector<std::string> failed(const std::string& errors) {
    std::vector<std::string> names;
    std::istringstream lines(errors);
    for (std::string line; std::getline(lines, line);) {
        size_t colon = line.find(": ");
        if (line.rfind("\\\\", 0) == 0 && colon != std::string::npos) {
            std::string name = line.substr(2, colon - 2);
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(name);
        }
    }
    return names;
}

class FleetOfTen : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string reason = ntsys::testing::fleet_skip_reason(fleet_size); !reason.empty())
            GTEST_SKIP() << reason;
        m_fleet = std::make_unique<Fleet>(fleet_size, m_folder.path() + "/fleet");
        ASSERT_EQ(m_fleet->problem(), "");
        ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", call_limit_s));
        ASSERT_TRUE(TwoComputers::set_setting("ConnectTimeout", call_limit_s));
    }

    std::vector<std::string> all_names() const {
        std::vector<std::string> names;
        for (unsigned i = 0; i < fleet_size; ++i)
            names.push_back(Fleet::name(i));
        return names;
    }

    ntsys::testing::TemporaryFolder m_folder;
    std::unique_ptr<Fleet> m_fleet;
};

} // namespace

TEST_F(FleetOfTen, HomeFindsEveryComputerAndReachesEachThroughSsh) {
    // Nothing is mapped yet: every name in the list was found on the network.
    auto all_found = [&] {
        auto names = browse_list();
        return names.size() == fleet_size + 1;
    };
    EXPECT_TRUE(ntsys::testing::wait_until(all_found, std::chrono::seconds(10)))
        << "found within 10 s: " << browse_list().size() - 1 << " of " << fleet_size;
    ASSERT_TRUE(m_fleet->map_all());
    auto result = tool("sc", {"--server", "@found", "query", "FleetService2"});
    EXPECT_EQ(result.exit_code, 1) << "HOMEPC, found too, has no FleetService2";
    std::vector<std::string> expected = all_names();
    EXPECT_EQ(answered(result.output, "SERVICE_NAME: FleetService2"), expected)
        << result.output << result.errors;
    EXPECT_EQ(failed(result.errors), std::vector<std::string>{"HOMEPC"}) << result.errors;
}

TEST_F(FleetOfTen, CutOffComputersAreReportedWithinTheCallLimitAndLossIsRidden) {
    if (std::string reason = ntsys::testing::fleet_fault_skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_TRUE(m_fleet->map_all());
    std::vector<std::string> servers;
    for (auto& name : all_names())
        servers.insert(servers.end(), {"--server", name});
    auto with = [&](std::vector<std::string> command) {
        command.insert(command.begin(), servers.begin(), servers.end());
        return command;
    };
    for (unsigned i : {3u, 7u})
        ASSERT_TRUE(m_fleet->cut_off(i));
    auto started = Clock::now();
    auto result = tool("reg", with({"query", "HKLM\\Software\\Fleet"}));
    auto took = Clock::now() - started;
    EXPECT_EQ(result.exit_code, 1);
    std::vector<std::string> answering = all_names();
    answering.erase(answering.begin() + 7);
    answering.erase(answering.begin() + 3);
    EXPECT_EQ(answered(result.output, "Name    REG_SZ    FLEET"), answering)
        << result.output << result.errors;
    EXPECT_EQ(failed(result.errors), (std::vector<std::string>{Fleet::name(3), Fleet::name(7)}))
        << result.errors;
    // Both cut-off computers are waited for side by side: the handshake's limit and one call's.
    EXPECT_LT(took, std::chrono::seconds(4 * call_limit_s + 5));

    // Computers losing packets answer, and so do the healed ones. Lost packets are sent again after
    // growing waits, so now and then a handshake through 5 % loss takes longer than the limit above
    // (over 5 s seen on a busy computer): from here on the calls wait for slow computers too.
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", 60u));
    ASSERT_TRUE(TwoComputers::set_setting("ConnectTimeout", 60u));
    for (unsigned i : {3u, 7u})
        ASSERT_TRUE(m_fleet->heal(i));
    for (unsigned i : {0u, 1u, 2u, 4u, 5u})
        ASSERT_TRUE(m_fleet->lose(i, 5));
    auto healed = tool("sc", with({"query", "FleetService3"}));
    EXPECT_EQ(healed.exit_code, 0) << healed.errors;
    EXPECT_EQ(answered(healed.output, "SERVICE_NAME: FleetService3"), all_names()) << healed.output;
    for (unsigned i = 0; i < fleet_size; ++i)
        ASSERT_TRUE(m_fleet->heal(i));

    // 100 ms each way: a computer that is slow to reach still answers, never sooner than the delay.
    if (std::string reason = ntsys::testing::fleet_delay_skip_reason(); !reason.empty())
        GTEST_SKIP() << reason;
    ASSERT_TRUE(m_fleet->delay(5, 100));
    // A TCP connect to its sshd is one round trip: never under 200 ms through the delay, a few
    // without it.
    auto connect_took = [&] {
        auto begin = Clock::now();
        auto connected = ntsys::testing::run_program(
            "/bin/bash", {"-c", "exec 3<>/dev/tcp/" + m_fleet->address(5) + "/22"});
        return connected.exit_code == 0 ? Clock::now() - begin : Clock::duration::zero();
    };
    // The first one may also wait for the new path to settle: the fastest of three counts.
    auto fastest = connect_took();
    for (int i = 0; i < 2; ++i)
        fastest = std::min(fastest, connect_took());
    EXPECT_GE(fastest, std::chrono::milliseconds(200)) << "the delay was not applied";
    // Through the delay the handshake and the query take about 4 s, more on a busy computer, close
    // to the limits above, which are for computers that do not answer, not for slow ones.
    ASSERT_TRUE(TwoComputers::set_setting("CallTimeout", 60u));
    ASSERT_TRUE(TwoComputers::set_setting("ConnectTimeout", 60u));
    auto slow = tool("sc", {"--server", Fleet::name(5), "query", "FleetService1"});
    EXPECT_EQ(slow.exit_code, 0) << slow.errors;
    EXPECT_TRUE(slow.output.find("SERVICE_NAME: FleetService1") != std::string::npos) << slow.output;
}
