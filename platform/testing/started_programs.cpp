/*
 * Finds programs by the NTSYS_ROOT in their /proc environment, and runs single programs with a
 * bounded wait. The search works on processes this one need not have started, so it can signal
 * them but does not wait for their end. SpawnedProgram owns its child: m_pid is positive until the
 * child is collected, then -1.
 */
#include "testing/started_programs.h"

#include "testing/test_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace ntsys::testing {

namespace {

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The value of one variable in a /proc environ block, or empty.
std::string variable_of(const std::string& environment, const std::string& name) {
    // The "=" keeps a longer name with the same beginning from matching. In "A=1", zero byte,
    // "NTSYS_ROOT=/tmp/r" the second entry starts at 4, the key takes 11, and the 6 characters
    // from 15 are the value.
    std::string key = name + "=";
    for (size_t start = 0; start < environment.size();) {
        size_t end = environment.find('\0', start);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(start, key.size(), key) == 0)
            return environment.substr(start + key.size(), end - start - key.size());
        start = end + 1;
    }
    return {};
}

// Every process but this one whose NTSYS_ROOT is root; only those running program when one is named.
std::vector<StartedProgram> processes_of(const std::string& root, const std::filesystem::path& program) {
    std::vector<StartedProgram> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string name = entry.path().filename();
        // The digit test comes first, as stol would throw on a name like "self". Leaving out this
        // process keeps end_programs_of() from killing its caller.
        if (name.find_first_not_of("0123456789") != std::string::npos || std::stol(name) == ::getpid())
            continue;
        std::error_code ignored;
        // An unreadable link gives an empty path, which differs from the program, so that process
        // is skipped.
        if (!program.empty() && std::filesystem::read_symlink(entry.path() / "exe", ignored) != program)
            continue;
        std::string environment = read_whole(entry.path() / "environ");
        if (variable_of(environment, "NTSYS_ROOT") == root)
            found.push_back(
                {static_cast<pid_t>(std::stol(name)), variable_of(environment, "NTSYS_COMMAND_LINE")});
    }
    return found;
}

} // namespace

std::vector<StartedProgram> running_programs_of(const std::string& program, const std::string& root) {
    std::error_code error;
    // /proc gives resolved paths, so links are resolved here too. An unknown program must stop
    // here, since an empty path would match every program.
    auto file = std::filesystem::canonical(program_path(program), error);
    return file.empty() ? std::vector<StartedProgram>() : processes_of(root, file);
}

size_t end_programs_of(const std::string& root) {
    std::vector<StartedProgram> left = processes_of(root, {});
    for (const StartedProgram& process : left)
        ::kill(process.pid, SIGKILL);
    return left.size();
}

// Taken by value, so argv can point at writable strings that live through the spawn. The first
// argument is the program's path; PATH is not searched.
SpawnedProgram::SpawnedProgram(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

SpawnedProgram::~SpawnedProgram() {
    kill();
}

// Collecting the child leaves no zombie, and -1 makes a second call do nothing to a pid that may
// be reused.
void SpawnedProgram::kill() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// On a timeout m_pid stays, so the caller may wait again or leave the kill to the destructor. Once
// the code has been given, further calls return -1.
int SpawnedProgram::exit_code_within(std::chrono::milliseconds deadline) {
    int status = 0;
    if (m_pid <= 0 || !wait_until([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, deadline))
        return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace ntsys::testing
