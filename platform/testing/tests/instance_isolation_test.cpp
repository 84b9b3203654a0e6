// A test's instance stays apart from a copy of the suite installed on the computer, and what its
// services start does not outlive it.
#include "testing/started_programs.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include "core/windows_command_line.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>

using namespace ntsys::testing;
using namespace std::chrono_literals;

namespace {

void write_program(const std::string& path) {
    std::ofstream(path) << "#!/bin/sh\nexec sleep 60\n";
    ::chmod(path.c_str(), 0755);
}

// The PATH in the daemon's environment, split into folders.
std::vector<std::string> daemon_path_folders(pid_t daemon) {
    std::string environment = read_text_file("/proc/" + std::to_string(daemon) + "/environ");
    for (size_t start = 0; start < environment.size();) {
        size_t end = environment.find('\0', start);
        std::string variable = environment.substr(start, end - start);
        if (variable.starts_with("PATH=")) {
            std::vector<std::string> folders;
            for (size_t from = 5; from <= variable.size();) {
                size_t colon = std::min(variable.find(':', from), variable.size());
                folders.push_back(variable.substr(from, colon - from));
                from = colon + 1;
            }
            return folders;
        }
        start = end == std::string::npos ? environment.size() : end + 1;
    }
    return {};
}

// Gone, or a zombie that nobody has reaped yet.
bool ended(pid_t pid) {
    std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close + 1, 3, " Z ") == 0;
}

class PathGuard {
  public:
    explicit PathGuard(const std::string& front) : m_saved(std::getenv("PATH") ? std::getenv("PATH") : "") {
        ::setenv("PATH", (front + ":" + m_saved).c_str(), 1);
    }
    ~PathGuard() { ::setenv("PATH", m_saved.c_str(), 1); }

  private:
    std::string m_saved; // The PATH before the test.
};

TEST(InstanceIsolation, ServicesLookPastAnInstalledSuiteButFindTheRestOfItsFolder) {
    TemporaryFolder installed("ntsys-installed");
    write_program(installed.path() + "/Notecard");   // As an installed suite has it.
    write_program(installed.path() + "/other-tool"); // Anything else there is still found.
    PathGuard guard(installed.path());
    TestInstance instance;
    ASSERT_TRUE(instance.running());

    std::vector<std::string> folders = daemon_path_folders(instance.daemon_pid());
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(std::count(folders.begin(), folders.end(), installed.path()), 0);
    for (const char* name : {"Notecard", "NOTECARD.exe"}) {
        auto found = ntsys::command_line::find_program(name, folders);
        EXPECT_TRUE(found.is_error()) << name << " was found at " << found.value();
    }
    auto other = ntsys::command_line::find_program("other-tool", folders);
    ASSERT_FALSE(other.is_error());
    EXPECT_NE(other.value().find(instance.root()), std::string::npos) << other.value();
    EXPECT_FALSE(ntsys::command_line::find_program("sh", folders).is_error());
}

TEST(InstanceIsolation, ProgramsLeftRunningWithTheInstancesRootEndWithIt) {
    auto instance = std::make_unique<TestInstance>();
    ASSERT_TRUE(instance->running());
    // As a Notecard that a service started: not a child of the test, with the instance's root.
    SpawnedProgram starter({"/bin/sh", "-c", "sleep 60 & echo $! > \"$NTSYS_ROOT/left\""});
    ASSERT_EQ(starter.exit_code_within(10s), 0);
    std::string left_file = instance->root() + "/left";
    pid_t left = static_cast<pid_t>(std::atoi(read_text_file(left_file).c_str()));
    ASSERT_GT(left, 0);
    ::unsetenv("NTSYS_ROOT");
    SpawnedProgram other_root({"/usr/bin/env", "NTSYS_ROOT=/elsewhere", "sleep", "60"});

    instance.reset();
    EXPECT_TRUE(wait_until([&] { return ended(left); }, 10s)) << "left running: " << left;
    EXPECT_FALSE(ended(other_root.pid())) << "a process of another root is not ended";
}

} // namespace
