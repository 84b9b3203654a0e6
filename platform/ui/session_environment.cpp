#include "ui/session_environment.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace ntsys::ui {

namespace {

bool connects(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true; // Nothing learnt: let Qt try.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
    bool answered = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
    ::close(fd);
    return answered;
}

// A folder that only this user can have put there and only this user may enter.
bool ours_alone(const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return false;
    return (status.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

} // namespace

bool local_x_display_answers(const std::string& display) {
    std::string_view rest = display;
    if (rest.starts_with("unix:"))
        rest.remove_prefix(4);
    if (!rest.starts_with(':'))
        return true;
    rest.remove_prefix(1);
    std::string number(rest.substr(0, rest.find('.')));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return true;
    // X servers listen on both; either answers.
    std::string socket = "/tmp/.X11-unix/X" + number;
    return connects(socket, true) || connects(socket, false);
}

void ensure_runtime_folder() {
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && *given != '\0')
        return;
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary != nullptr && *temporary == '/' ? temporary : "/tmp";
    // In a folder anybody may write to, a name can be taken first by someone else: then it is not used.
    std::string path = base + "/ntsys-runtime-" + std::to_string(::geteuid());
    ::mkdir(path.c_str(), 0700);
    if (!ours_alone(path)) {
        std::string pattern = path + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            return;
        path = pattern;
    }
    ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
}

} // namespace ntsys::ui
