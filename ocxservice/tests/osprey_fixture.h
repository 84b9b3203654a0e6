// A fresh instance for Osprey: a real daemon with the service control registered, the box seam and a
// short time scale in the environment the service inherits, and helpers to run and drive the program.
#pragma once

#include "testing/event_entries.h"
#include "testing/program_fixture.h"

#include <ntsys/scm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class OspreyFixture : public ntsys::testing::ProgramFixture {
  protected:
    OspreyFixture();

    // Runs Osprey with the arguments and waits for it to end.
    ntsys::testing::ProgramResult run_osprey(const std::vector<std::string>& arguments);
    // Installs the service and starts it through the manager; waits until it runs.
    void install_and_start();
};

std::string osprey_path();

// The service's state at the manager, or 0 when it cannot be queried.
DWORD osprey_state();
bool wait_for_osprey_state(DWORD state, std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Sends a control code; returns the error (0 on success).
DWORD control_osprey(DWORD code);

// The texts of Osprey's entries of the type and identifier, oldest first.
std::vector<std::string> osprey_texts(WORD type = 0, DWORD id = 110);
// How many of Osprey's texts start with the prefix.
size_t count_starting(const std::string& prefix, WORD type = 0, DWORD id = 110);
bool wait_for_count(const std::string& prefix, size_t count,
                    std::chrono::milliseconds deadline = std::chrono::seconds(10), WORD type = 0,
                    DWORD id = 110);

// The stored interval, or "(none)" when nothing is stored.
std::string stored_interval();
void store_interval(const std::string& value);
