// Ordinary Linux programs from Debian installed as services, and what tests read back from them.
#pragma once

#include "scm/tests/scm_fixture.h"
#include "testing/temporary_folder.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace scm_test {

class PlainTest : public ScmTest {
  protected:
    void SetUp() override;

    // The command line as ImagePath, with the readiness given (NTSYS_PROGRAM_SIMPLE or _NOTIFY).
    ScHandle install_plain(const std::string& name, const std::string& command_line,
                           DWORD kind = NTSYS_PROGRAM_SIMPLE, const std::string& working_folder = "",
                           const std::vector<std::string>& environment = {}, DWORD rate_limit = 0);
    // The Application log's lines of the source, as event id and text.
    std::vector<std::pair<DWORD, std::string>> lines_of(const std::string& source);
    // A folder every user may write into, for the programs' marks.
    std::string scratch(const std::string& file) const { return m_scratch.path() + "/" + file; }

    ntsys::testing::TemporaryFolder m_scratch{"plain"};
};

// "sleep N" with an N of this test process's own, so that tests running at the same time on the
// computer never count each other's processes.
std::string own_sleep(int which);
// Whether the daemon can give each run a cgroup of its own here (a writable cgroup v2).
bool cgroups_available();

// Whether a process of that id runs (not ended, not a zombie).
bool process_alive(pid_t pid);
// The ids of running processes whose command line starts with the text.
std::vector<pid_t> processes_with(const std::string& text);

} // namespace scm_test
