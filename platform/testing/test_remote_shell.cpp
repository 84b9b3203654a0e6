// Stands in for ssh in tests: takes ssh's options, then after "--" the host and the far command,
// and runs that command here, as ssh would run it on that host. Each start is appended to
// $NTSYS_TEST_SHELL_LOG, one line: the process id and the arguments. With $NTSYS_TEST_SHELL_SAYS
// set it writes that line to standard error and fails as ssh does (255), reaching nothing.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    int dashes = 1;
    while (dashes < argc && std::strcmp(argv[dashes], "--") != 0)
        ++dashes;
    if (const char* log = std::getenv("NTSYS_TEST_SHELL_LOG"); log && *log) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "%d", static_cast<int>(::getpid()));
            for (int i = 1; i < argc; ++i)
                std::fprintf(file, " %s", argv[i]);
            std::fprintf(file, "\n");
            std::fclose(file);
        }
    }
    if (const char* says = std::getenv("NTSYS_TEST_SHELL_SAYS"); says && *says) {
        std::fprintf(stderr, "%s\r\n", says);
        return 255;
    }
    if (dashes + 2 >= argc) {
        std::fprintf(stderr, "usage: %s [options] -- host command...\n", argv[0]);
        return 255;
    }
    ::execv(argv[dashes + 2], argv + dashes + 2);
    std::fprintf(stderr, "%s: %s\n", argv[dashes + 2], std::strerror(errno));
    return 127;
}
