#include "daemon/readiness.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace ntsys::daemon {

Readiness Readiness::from_environment() {
    Readiness readiness;
    if (const char* socket = std::getenv("NOTIFY_SOCKET")) {
        // Copied first, since the pointer from getenv() may not outlive the removal of the
        // variable.
        readiness.m_notify_socket = socket;
        ::unsetenv("NOTIFY_SOCKET");
    }
    return readiness;
}

namespace {

void write_once(Fd& pipe) {
    if (pipe.valid()) {
        char ready = 0;
        (void)!::write(pipe.get(), &ready, 1);
        // Leaves the pipe invalid, so a second call does nothing; ready() can therefore repeat
        // what answering() did.
        pipe.reset();
    }
}

} // namespace

void Readiness::answering() {
    write_once(m_answering);
}

void Readiness::ready() {
    write_once(m_answering);
    write_once(m_pipe);
    notify("READY=1");
}

void Readiness::stopping() {
    notify("STOPPING=1");
}

void Readiness::notify(const std::string& state) {
    // A path, or a name in the abstract namespace when it starts with "@".
    if (m_notify_socket.empty() || m_notify_socket.size() >= sizeof(sockaddr_un::sun_path) ||
        (m_notify_socket[0] != '/' && m_notify_socket[0] != '@'))
        return;
    Fd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!socket.valid())
        return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The size check above leaves at least one zero after the name.
    std::memcpy(address.sun_path, m_notify_socket.data(), m_notify_socket.size());
    if (address.sun_path[0] == '@')
        address.sun_path[0] = '\0';
    // Counts only the name's bytes, because in an abstract name trailing zeros would count as part
    // of it: "@ab" gives the offset of sun_path plus 3.
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_notify_socket.size());
    (void)::sendto(socket.get(), state.data(), state.size(), MSG_NOSIGNAL,
                   reinterpret_cast<sockaddr*>(&address), length);
}

} // namespace ntsys::daemon
