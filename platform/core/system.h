// Each system call that ntsys makes, wrapped once: failures come back as Error with the call's name.
#pragma once

#include "core/error.h"
#include "core/fd.h"

#include <sys/types.h>

#include <chrono>
#include <span>
#include <string>

namespace ntsys::system {

struct PeerCredentials {
    pid_t pid;
    uid_t uid;
    gid_t gid;
};

ErrorOr<Fd> unix_listen(const std::string& path, int backlog = 128);
ErrorOr<Fd> unix_connect(const std::string& path);
ErrorOr<PeerCredentials> peer_credentials(int fd);
// A socket accepted NonBlocking never blocks its reads and writes (for an event loop).
enum class SocketMode { Blocking, NonBlocking };
ErrorOr<Fd> accept(int listen_fd, SocketMode mode = SocketMode::Blocking);
ErrorOr<void> socketpair(Fd& first, Fd& second);
// Writes or reads all bytes; a peer that closes mid-way gives EPIPE.
// When a transfer must be through; a stream that is not ready by then fails with ETIMEDOUT, however
// its bytes trickle.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline no_deadline = Deadline::max();

ErrorOr<void> write_all(int fd, std::span<const char> bytes, Deadline deadline = no_deadline);
ErrorOr<void> read_exact(int fd, std::span<char> bytes, Deadline deadline = no_deadline);
ErrorOr<void> mkdir_p(const std::string& path, mode_t mode);
ErrorOr<void> set_cloexec(int fd, bool on);
ErrorOr<Fd> open_lock_file(const std::string& path);
// Takes an exclusive lock; with NonBlocking, EWOULDBLOCK when another process holds it.
enum class LockWait { Blocking, NonBlocking };
ErrorOr<void> lock_exclusive(int fd, LockWait wait);
std::string host_name();
// The full path of the running program.
std::string executable_path();
// The whole of a small file such as one in /proc or a cgroup's; empty when it cannot be read, also
// when its process ends while it is read (a stream would throw there).
std::string read_small_file(const std::string& path);
// Collects a child's exit status on a thread of its own, so that it never lingers as a zombie of a
// long-lived caller. It waits for this one pid only, so it neither takes the statuses of the
// caller's other children nor needs a SIGCHLD handler (a caller that ignores SIGCHLD just ends the
// wait at once). Without a thread the child is reaped when this process ends.
void reap_in_background(pid_t pid);

} // namespace ntsys::system
