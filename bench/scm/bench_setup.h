// The daemon every benchmark talks to, and the services it holds.
#pragma once

#include "testing/test_instance.h"

#include <ntsys/scm.h>

#include <string>

namespace bench {

ntsys::testing::TestInstance& instance();
SC_HANDLE manager();
// Creates services until the database holds at least this many of the benchmark's own.
void ensure_services(int count);
// A service running the test service program (or another build of it), installed once.
SC_HANDLE test_service(const std::string& name, const std::string& program = "ntsys_test_service");

} // namespace bench
