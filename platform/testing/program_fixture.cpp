/*
 * Prepares the box log and environment, then the daemon, then the registered library, in the order
 * each needs the one before.
 */
#include "testing/program_fixture.h"

#include "testing/service_calls.h"

#include <unistd.h>

#include <cstdlib>

namespace ntsys::testing {

void ProgramFixture::SetUp() {
    m_box_log = make_box_log();
    // TearDown runs even after a failed assertion here, so it has to cope with a null m_instance
    // and an empty log path.
    ASSERT_FALSE(m_box_log.empty());
    // Set before the daemon starts, so the service it starts inherits them.
    ::setenv("NTSYS_MSGBOX_LOG", m_box_log.c_str(), 1);
    ::setenv("NTSYS_TIME_SCALE", "0.01", 1);
    m_instance = std::make_unique<TestInstance>();
    ASSERT_TRUE(m_instance->running());
    ProgramResult registered = run_program(program_path("regsvr"), {program_path(m_library)});
    ASSERT_EQ(registered.exit_code, 0) << registered.output << registered.errors;
}

void ProgramFixture::TearDown() {
    m_instance.reset();
    ::unlink(m_box_log.c_str());
}

std::vector<MessageBoxRecord> ProgramFixture::boxes() const {
    return read_msgbox_log(m_box_log);
}

} // namespace ntsys::testing
