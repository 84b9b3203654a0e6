// Two computers on this machine: the local one and a second one with its own instance, reached
// through a remote shell that runs the far command here, as ssh would on that host.
#pragma once

#include "testing/test_instance.h"

#include <memory>
#include <string>
#include <vector>

namespace ntsys::testing {

class TwoComputers {
  public:
    static constexpr const char* local_name = "HOMEPC";
    static constexpr const char* remote_name = "FARPC";

    // Starts both daemons (the extra arguments go to each) and maps the remote computer in the local
    // registry; NTSYS_ROOT names the local instance.
    explicit TwoComputers(std::vector<std::string> local_arguments = {},
                          std::vector<std::string> remote_arguments = {});
    ~TwoComputers();

    TestInstance& local() { return *m_local; }
    TestInstance& remote() { return *m_remote; }

    // Each start of the remote shell, one line: its process id and its arguments.
    std::vector<std::string> shell_starts() const;

    // Sets a REG_SZ or REG_DWORD value of a computer's mapping key in the local registry.
    static bool map_value(const std::string& computer, const std::string& name, const std::string& text);
    static bool map_value(const std::string& computer, const std::string& name, unsigned number);
    // Sets a value of the remote-shell settings in the local registry.
    static bool set_setting(const std::string& name, const std::string& text);
    static bool set_setting(const std::string& name, unsigned number);

  private:
    std::unique_ptr<TestInstance> m_remote;
    std::unique_ptr<TestInstance> m_local;
    std::string m_log; // The shell's log file.
};

} // namespace ntsys::testing
