/*
 * Prepares the argument and environment arrays before the fork, so that the child has little left
 * to do but system calls until it becomes the program. The arrays only point into the strings of
 * the parameters and of environ, which must stay unchanged until then.
 */
#include "testing/logged_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace ntsys::testing {

pid_t start_logged_child(std::vector<std::string> arguments, const std::string& log,
                         std::vector<std::string> environment) {
    std::vector<char*> argv;
    for (auto& word : arguments)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable) {
        bool replaced = false;
        // The comparison takes in the "=", so a given "PATH=/x" replaces PATH but not PATHEXT.
        for (const auto& given : environment)
            replaced = replaced || std::strncmp(*variable, given.c_str(), given.find('=') + 1) == 0;
        if (!replaced)
            envp.push_back(*variable);
    }
    for (auto& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Read before the fork: a parent that dies before the child's prctl sends no signal, and only
    // a changed parent pid shows it.
    pid_t parent = ::getpid();
    pid_t child = ::fork();
    if (child == 0) {
        // A test that dies must not leave it behind, nor let it hold the test runner's output pipe.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0) {
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    return child;
}

} // namespace ntsys::testing
