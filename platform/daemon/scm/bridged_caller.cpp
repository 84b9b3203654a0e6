#include "daemon/scm/bridged_caller.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

namespace ntsys::daemon {

namespace {

// A command line longer than this is no bridge's.
constexpr std::size_t most_command_line = 16384;

std::vector<std::string> command_line_of(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text(most_command_line, '\0');
    std::size_t got = 0;
    ssize_t part = 0;
    while (got < text.size() && (part = ::read(fd, text.data() + got, text.size() - got)) > 0)
        got += static_cast<std::size_t>(part);
    ::close(fd);
    text.resize(got);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// The same program file as this daemon's, or one named ntsysd where that cannot be told.
bool is_daemon_program(pid_t pid, std::string_view first_word) {
    struct stat theirs {
    }, ours{};
    std::string exe = "/proc/" + std::to_string(pid) + "/exe";
    if (::stat(exe.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0)
        return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
    auto slash = first_word.rfind('/');
    return first_word.substr(slash == std::string_view::npos ? 0 : slash + 1) == "ntsysd";
}

} // namespace

bool came_through_bridge(pid_t peer) {
    if (peer <= 0)
        return false;
    auto words = command_line_of(peer);
    if (words.size() < 2 || !is_daemon_program(peer, words[0]))
        return false;
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i] == "--stdio-bridge")
            return true;
    return false;
}

} // namespace ntsys::daemon
