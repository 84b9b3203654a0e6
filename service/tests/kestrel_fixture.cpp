#include "kestrel_fixture.h"

#include "api_error_text.h"
#include "service_calls.h"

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

void KestrelFixture::SetUp() {
    m_box_log = make_box_log();
    ASSERT_FALSE(m_box_log.empty());
    // Set before the daemon starts, so the service it starts inherits them.
    ::setenv("NTSYS_MSGBOX_LOG", m_box_log.c_str(), 1);
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    m_instance = std::make_unique<TestInstance>();
    ASSERT_TRUE(m_instance->running());
    ProgramResult registered = run_program(program_path("regsvr"), {program_path(INKWELL_FILE_NAME)});
    ASSERT_EQ(registered.exit_code, 0) << registered.output << registered.errors;
}

void KestrelFixture::TearDown() {
    m_instance.reset();
    ::unlink(m_box_log.c_str());
}

ProgramResult KestrelFixture::run_kestrel(const std::vector<std::string>& arguments) {
    return run_program(kestrel_path(), arguments);
}

std::vector<MessageBoxRecord> KestrelFixture::boxes() const {
    return read_msgbox_log(m_box_log);
}

DWORD service_state(const char* name) {
    return service_status(name).dwCurrentState;
}

bool wait_for_state(DWORD state, std::chrono::milliseconds deadline) {
    return wait_for_service_state("Pendulum2", state, deadline);
}

DWORD control_service(DWORD code, const char* name) {
    return ntsys::testing::control_service(name, code);
}

bool wait_for_entries(const std::string& text, size_t count, std::chrono::milliseconds deadline) {
    return wait_until([&] { return kestrel_entries(text).size() >= count; }, deadline);
}
