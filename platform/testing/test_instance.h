// A real ntsysd in a temporary root for one test or test suite; stopped and removed at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace ntsys::testing {

class TestInstance {
  public:
    // Starts the daemon with the extra arguments and points NTSYS_ROOT of this process at it. The
    // daemon, and so every service, gets a PATH of its own (instance_path.h); at the end, whatever
    // the services started and left running is ended.
    explicit TestInstance(std::vector<std::string> extra_arguments = {});
    ~TestInstance();
    TestInstance(const TestInstance&) = delete;
    TestInstance& operator=(const TestInstance&) = delete;

    const std::string& root() const { return m_root; }
    // Where the daemon looks for its message bus (and through it for Avahi): in the root, so that a
    // test computer finds only a bus the test made for it, and none at first.
    std::string bus_socket() const { return m_root + "/system_bus"; }
    pid_t daemon_pid() const { return m_pid; }
    bool running() const { return m_pid > 0; }

    // Stops the daemon with SIGTERM (clean) or SIGKILL (crash), waits for it and returns its wait status.
    int stop(int signal_number = 15);
    // As stop() with SIGTERM, but at the deadline it kills the daemon and returns -1.
    int stop_within(std::chrono::milliseconds deadline);
    // Starts the daemon again on the same root; returns false when it did not answer in time.
    bool start();

  private:
    std::string m_root;                   // The temporary instance root.
    std::vector<std::string> m_arguments; // Extra arguments for ntsysd.
    std::string m_path;                   // The daemon's PATH, without an installed suite.
    pid_t m_pid = -1;                     // The daemon, while it runs.
};

// Qt Test's watchdog thread reads the environment while test functions run, and adding a variable
// then moves the environment under it. A Qt test calls this in main(), before QTest::qExec, for every
// variable its functions set later (TestInstance sets NTSYS_ROOT); each missing one is set empty,
// which ntsys reads as unset.
void reserve_environment(std::initializer_list<const char*> names);

// Path of a program built beside the tests.
std::string program_path(const std::string& name);

// Runs a function in a forked child as the unprivileged user "nobody"; returns its exit code, or
// -1 when the child could not become that user or did not end within two minutes (it is then
// killed). Only root can do this: check can_drop_privileges().
int run_unprivileged(const std::function<int()>& body);
bool can_drop_privileges();

// Waits until the predicate holds or the deadline passes; returns the predicate's last value.
bool wait_until(const std::function<bool()>& predicate, std::chrono::milliseconds deadline);

// Runs a program with arguments, waits for it, and returns its exit code with its standard output.
struct ProgramResult {
    int exit_code = -1;
    std::string output;
    std::string errors;
};
ProgramResult run_program(const std::string& program, const std::vector<std::string>& arguments);

// An X display name (":N") that no server on this computer serves.
std::string unserved_display();

// "exit code N" or "signal NAME", from a waitpid status.
std::string describe_wait_status(int status);

// The whole content of a file, empty when it cannot be read; never throws, also for the files in
// /proc of a process that ends while they are read.
std::string read_text_file(const std::string& path);

} // namespace ntsys::testing
