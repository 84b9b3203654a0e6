// A fresh instance for a program of the suite: a real daemon with the program's library registered,
// and the box seam and a short time scale in the environment that the services it starts inherit.
#pragma once

#include "testing/msgbox_log.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ntsys::testing {

class ProgramFixture : public ::testing::Test {
  protected:
    // The library regsvr registers before each test, a file name beside the programs.
    explicit ProgramFixture(std::string library) : m_library(std::move(library)) {}
    void SetUp() override;
    void TearDown() override;

    // Every box shown since the instance started, in order.
    std::vector<MessageBoxRecord> boxes() const;

    std::string m_library;                    // Registered with regsvr at the start of each test.
    std::string m_box_log;                    // Where the box seam records the boxes.
    std::unique_ptr<TestInstance> m_instance; // The daemon of this test.
};

} // namespace ntsys::testing
