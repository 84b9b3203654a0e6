// Finds the running processes that a test's instance started, e.g. the Notecard windows a service
// opened, by their program file and the NTSYS_ROOT they inherited.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace ntsys::testing {

struct StartedProgram {
    pid_t pid = 0;
    std::string command_line; // The command line the starter handed over (NTSYS_COMMAND_LINE).
};

// Processes of the program built beside the tests whose NTSYS_ROOT is root.
std::vector<StartedProgram> running_programs_of(const std::string& program, const std::string& root);

// Kills every process but this one whose NTSYS_ROOT is root, whatever its program: what an
// instance's services started (a Notecard window, say) and left behind. Returns how many it found.
size_t end_programs_of(const std::string& root);

// A program started without waiting for it, its standard output on /dev/null, as a client in
// another process; killed when it goes out of scope.
class SpawnedProgram {
  public:
    // The program's path first, then its arguments.
    explicit SpawnedProgram(std::vector<std::string> arguments);
    ~SpawnedProgram();
    SpawnedProgram(const SpawnedProgram&) = delete;
    SpawnedProgram& operator=(const SpawnedProgram&) = delete;

    pid_t pid() const { return m_pid; }
    // Kills it at once, as a crash would end it, and waits for it.
    void kill();
    // Its exit code once it has ended by itself within the deadline, else -1.
    int exit_code_within(std::chrono::milliseconds deadline);

  private:
    pid_t m_pid = -1; // The program, while it is ours to end.
};

} // namespace ntsys::testing
