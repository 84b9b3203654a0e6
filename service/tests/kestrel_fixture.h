// A fresh instance for Kestrel: a real daemon with Inkwell registered, the box seam and a short time
// scale in the environment the service inherits, and helpers to run and drive the program.
#pragma once

#include "testing/event_entries.h"
#include "testing/program_fixture.h"

#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class KestrelFixture : public ntsys::testing::ProgramFixture {
  protected:
    KestrelFixture();

    // Runs Kestrel with the arguments and waits for it to end.
    ntsys::testing::ProgramResult run_kestrel(const std::vector<std::string>& arguments);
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
