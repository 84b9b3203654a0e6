/*
 * Wraps the system calls for Unix sockets, files, locks and child processes, so that failures come
 * back as Error values and new descriptors as Fd owners. Descriptors are created close-on-exec,
 * which keeps them out of programs started meanwhile by another thread. write_all and read_exact
 * move whole buffers and share wait_ready, which holds them to one deadline across partial
 * transfers. The helpers that return plain strings report failure by a fallback or an empty string
 * instead.
 */
#include "core/system.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace ntsys::system {

namespace {

ErrorOr<sockaddr_un> unix_address(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The terminating zero must fit too: with Linux's 108 bytes, the longest path has 107.
    if (path.size() >= sizeof(address.sun_path))
        return Error::from_errno("socket path " + path, ENAMETOOLONG);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

} // namespace

// Whatever file has the path's name is removed first, because bind fails on an existing name. The
// caller must therefore know that no other listener still uses the path.
ErrorOr<Fd> unix_listen(const std::string& path, int backlog) {
    auto address = TRY(unix_address(path));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::from_errno("socket");
    ::unlink(path.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0)
        return Error::from_errno("bind " + path);
    // Rights are decided per caller from the peer credentials, so anybody may connect.
    if (::chmod(path.c_str(), 0666) < 0)
        return Error::from_errno("chmod " + path);
    // Until this call a connect is refused, so no client gets in before the mode is set.
    if (::listen(fd.get(), backlog) < 0)
        return Error::from_errno("listen");
    return fd;
}

ErrorOr<Fd> unix_connect(const std::string& path) {
    auto address = TRY(unix_address(path));
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid())
        return Error::from_errno("socket");
    // Connecting can wait while the listener's backlog is full, and a signal may interrupt that
    // wait.
    while (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0) {
        if (errno != EINTR)
            return Error::from_errno("connect " + path);
    }
    return fd;
}

// The kernel recorded these values when the connection was made; a later change of user in the
// peer does not show.
ErrorOr<PeerCredentials> peer_credentials(int fd) {
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) < 0)
        return Error::from_errno("getsockopt SO_PEERCRED");
    return PeerCredentials{credentials.pid, credentials.uid, credentials.gid};
}

// Accepted sockets do not inherit the listener's non-blocking mode on Linux, so the mode is asked
// for here. If the listener itself does not block, EAGAIN is returned as an error when nobody is
// waiting.
ErrorOr<Fd> accept(int listen_fd, SocketMode mode) {
    int flags = SOCK_CLOEXEC | (mode == SocketMode::NonBlocking ? SOCK_NONBLOCK : 0);
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, flags);
        if (fd >= 0)
            return Fd(fd);
        if (errno != EINTR)
            return Error::from_errno("accept4");
    }
}

// Both arguments change only on success, and descriptors they held before are closed.
ErrorOr<void> socketpair(Fd& first, Fd& second) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) < 0)
        return Error::from_errno("socketpair");
    first.reset(fds[0]);
    second.reset(fds[1]);
    return {};
}

namespace {

// Waits until the stream is ready for `events` or the deadline has passed (ETIMEDOUT). Without a
// deadline the transfer itself waits.
ErrorOr<void> wait_ready(int fd, short events, Deadline deadline) {
    while (deadline != no_deadline) {
        // Rounding up turns 0.4 ms left into 1 ms; rounding down would report a timeout too early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return Error::from_errno("waiting for the stream", ETIMEDOUT);
        pollfd ready{fd, events, 0};
        // The cap keeps the value within an int. With 150 seconds left the loop polls for 60, 60
        // and 30.
        int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60000)));
        // A hangup or a socket error also counts as ready; the send or recv that follows reports
        // it.
        if (polled > 0)
            return {};
        if (polled < 0 && errno != EINTR)
            return Error::from_errno("poll");
    }
    return {};
}

} // namespace

ErrorOr<void> write_all(int fd, std::span<const char> bytes, Deadline deadline) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error instead of a SIGPIPE. With a deadline,
    // MSG_DONTWAIT keeps send from blocking past it when the buffer takes only part of the bytes.
    // After a failure some bytes may already be sent, so the stream cannot be resumed at a
    // message's start.
    int flags = MSG_NOSIGNAL | (deadline == no_deadline ? 0 : MSG_DONTWAIT);
    while (!bytes.empty()) {
        TRY(wait_ready(fd, POLLOUT, deadline));
        ssize_t written = ::send(fd, bytes.data(), bytes.size(), flags);
        if (written < 0) {
            // A descriptor that does not block is the caller's to wait on, without a deadline.
            if (errno == EINTR || (errno == EAGAIN && deadline != no_deadline))
                continue;
            return Error::from_errno("send");
        }
        bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
}

ErrorOr<void> read_exact(int fd, std::span<char> bytes, Deadline deadline) {
    int flags = deadline == no_deadline ? 0 : MSG_DONTWAIT;
    while (!bytes.empty()) {
        TRY(wait_ready(fd, POLLIN, deadline));
        ssize_t got = ::recv(fd, bytes.data(), bytes.size(), flags);
        if (got < 0) {
            if (errno == EINTR || (errno == EAGAIN && deadline != no_deadline))
                continue;
            return Error::from_errno("recv");
        }
        // The peer closed its end. The result is EPIPE even when part of the bytes had arrived.
        if (got == 0)
            return Error::from_errno("recv", EPIPE);
        bytes = bytes.subspan(static_cast<size_t>(got));
    }
    return {};
}

// "/a/b" makes "/a", then "/a/b", where the search finds no further slash and the loop ends. What
// already exists is accepted and keeps its mode.
ErrorOr<void> mkdir_p(const std::string& path, mode_t mode) {
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = path.find('/', slash + 1);
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), mode) < 0 && errno != EEXIST)
            return Error::from_errno("mkdir " + part);
    }
    return {};
}

ErrorOr<void> set_cloexec(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFD);
    if (flags < 0)
        return Error::from_errno("fcntl F_GETFD");
    flags = on ? (flags | FD_CLOEXEC) : (flags & ~FD_CLOEXEC);
    if (::fcntl(fd, F_SETFD, flags) < 0)
        return Error::from_errno("fcntl F_SETFD");
    return {};
}

// Opens or creates the file without locking it; lock_exclusive does that on the descriptor.
ErrorOr<Fd> open_lock_file(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid())
        return Error::from_errno("open " + path);
    return fd;
}

// The lock belongs to the open file, not to the process: it lasts until each duplicate of the
// descriptor is closed, or one of them is unlocked. With NonBlocking, a lock held elsewhere fails
// with EWOULDBLOCK.
ErrorOr<void> lock_exclusive(int fd, LockWait wait) {
    int operation = LOCK_EX | (wait == LockWait::NonBlocking ? LOCK_NB : 0);
    while (::flock(fd, operation) < 0) {
        if (errno != EINTR)
            return Error::from_errno("flock");
    }
    return {};
}

std::string host_name() {
    // The last byte is kept out of the call and stays zero, so a cut name is still terminated.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) < 0)
        return "localhost";
    return name;
}

std::string executable_path() {
    char path[PATH_MAX + 1] = {};
    ssize_t length = ::readlink("/proc/self/exe", path, PATH_MAX);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// An empty result may mean an empty file, one that cannot be opened or a failed read; text read
// before a failure is dropped.
std::string read_small_file(const std::string& path) {
    Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    if (!file.valid())
        return text;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(file.get(), buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return {};
        if (got == 0)
            return text;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// Waits for the child on a detached thread, so that it does not stay a zombie and the caller need
// not block. If no thread can be started, the child is left uncollected and nothing is thrown.
void reap_in_background(pid_t pid) {
    try {
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
}

} // namespace ntsys::system
