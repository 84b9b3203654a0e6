// A fresh instance for Kestrel: a real daemon with Inkwell registered, the box seam and a short time
// scale in the environment the service inherits, and helpers to run and drive the program.
#pragma once

#include "event_entries.h"
#include "msgbox_log.h"
#include "test_instance.h"

#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class KestrelFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Runs Kestrel with the arguments and waits for it to end.
    ntsys::testing::ProgramResult run_kestrel(const std::vector<std::string>& arguments);
    // Every box shown since the instance started, in order.
    std::vector<ntsys::testing::MessageBoxRecord> boxes() const;

    std::string m_box_log;                                    // Where the box seam records the boxes.
    std::unique_ptr<ntsys::testing::TestInstance> m_instance; // The daemon of this test.
};

// The full path of Kestrel as built.
std::string kestrel_path();

// The service's state at the manager, or 0 when it cannot be queried.
DWORD service_state(const char* name = "Pendulum2");
// Waits until the service reaches the state; false at the deadline.
bool wait_for_state(DWORD state, std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Sends a control code; returns the error (0 on success).
DWORD control_service(DWORD code, const char* name = "Pendulum2");
// The system's text for an error number, as Kestrel's failure reports end with it.
std::string error_text(DWORD code);
// Waits until the number of Kestrel entries containing the text reaches the count.
bool wait_for_entries(const std::string& text, size_t count,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10));
