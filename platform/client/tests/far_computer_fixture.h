// FARPC in a network namespace made by the test, reached through its real sshd; the test is
// skipped, with the reason, where that network cannot be made.
#pragma once

#include "testing/far_network.h"
#include "testing/two_computers.h"

#include <gtest/gtest.h>

#include <memory>

class FarComputerOverSsh : public ::testing::Test {
  protected:
    void SetUp() override {
        m_computers = std::make_unique<ntsys::testing::TwoComputers>();
        m_network = std::make_unique<ntsys::testing::FarNetwork>(m_computers->local().root() + "/ssh");
        if (m_network->skipped())
            GTEST_SKIP() << m_network->problem();
        ASSERT_EQ(m_network->problem(), "");
    }
    // True once SetUp has skipped the test or failed.
    bool not_set_up() const { return IsSkipped() || HasFatalFailure(); }

    std::unique_ptr<ntsys::testing::TwoComputers> m_computers;
    std::unique_ptr<ntsys::testing::FarNetwork> m_network;
};
