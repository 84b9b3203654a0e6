#include "kestrel_fixture.h"

#include "api_error_text.h"
#include "testing/service_calls.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace ntsys::testing;

std::string error_text(DWORD code) {
    return ntsys::to_utf8(GetAPIErrorText(static_cast<LONG>(code)));
}

std::string kestrel_path() {
    return program_path("Kestrel");
}

KestrelFixture::KestrelFixture() : ProgramFixture(INKWELL_FILE_NAME) {}

ProgramResult KestrelFixture::run_kestrel(const std::vector<std::string>& arguments) {
    return run_program(kestrel_path(), arguments);
}

DWORD service_state(const char* name) {
    return service_status(name).dwCurrentState;
}

bool wait_for_state(DWORD state, std::chrono::milliseconds deadline) {
    return wait_for_service_state("Pendulum2", state, deadline);
}

DWORD control_service(DWORD code, const char* name) {
    // The code comes first for callers so that the name can be left out.
    return ntsys::testing::control_service(name, code);
}

bool wait_for_entries(const std::string& text, size_t count, std::chrono::milliseconds deadline) {
    return wait_until([&] { return kestrel_entries(text).size() >= count; }, deadline);
}
