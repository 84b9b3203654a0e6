// A test that runs twice, reaching the far computer of TwoComputers through the stand-in shell and
// then, where network namespaces can be made, through the real ssh to the far computer's sshd.
#pragma once

#include "testing/far_network.h"
#include "testing/two_computers.h"

#include <gtest/gtest.h>

#include <memory>

namespace ntsys::testing {

class BothShells : public ::testing::TestWithParam<bool> {
  public:
    // The names of the two rows, for INSTANTIATE_TEST_SUITE_P.
    static std::string shell_name(const ::testing::TestParamInfo<bool>& info) {
        return info.param ? "Sshd" : "StandInShell";
    }

  protected:
    void SetUp() override {
        m_computers = std::make_unique<TwoComputers>();
        if (!GetParam())
            return;
        m_network = std::make_unique<FarNetwork>(m_computers->local().root() + "/ssh");
        if (m_network->skipped())
            GTEST_SKIP() << m_network->problem();
        ASSERT_TRUE(m_network->problem().empty()) << m_network->problem();
    }

    TwoComputers& computers() { return *m_computers; }

  private:
    std::unique_ptr<TwoComputers> m_computers;
    std::unique_ptr<FarNetwork> m_network; // For the sshd row.
};

} // namespace ntsys::testing
