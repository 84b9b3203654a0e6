/*
 * Forks a child that drops to another user, runs a body and keeps the descriptors it opened until
 * the parent lets go, with helpers to open connections and count those the daemon closed. Two
 * pipes join the sides: one brings the body's result, the other releases the child when the parent
 * closes its end.
 */
#include "testing/held_as_user.h"

#include "core/system.h"
#include "testing/test_instance.h"

#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace ntsys::testing {

uid_t nobody_uid() {
    passwd* nobody = ::getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

HeldAsUser::HeldAsUser(uid_t uid, const std::function<int(std::vector<Fd>&)>& body) {
    int result[2], release[2];
    if (::pipe(result) != 0)
        return;
    if (::pipe(release) != 0) {
        ::close(result[0]);
        ::close(result[1]);
        return;
    }
    passwd* nobody = ::getpwnam("nobody");
    gid_t gid = nobody ? nobody->pw_gid : 65534;
    m_child = ::fork();
    // Groups are changed before the user, because setuid gives up the right to change them.
    if (m_child == 0) {
        // Only its own two pipe ends: holding another child's release end would keep that one alive.
        int keep_low = std::min(result[1], release[0]), keep_high = std::max(result[1], release[0]);
        ::close_range(3, static_cast<unsigned>(keep_low) - 1, 0);
        ::close_range(static_cast<unsigned>(keep_low) + 1, static_cast<unsigned>(keep_high) - 1, 0);
        ::close_range(static_cast<unsigned>(keep_high) + 1, ~0U, 0);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            std::_Exit(1);
        std::vector<Fd> held;
        int value = body(held);
        (void)!::write(result[1], &value, sizeof(value));
        // Nothing is ever written here: the read returns when the parent closes its end. Until
        // then the descriptors in held stay open.
        char byte;
        (void)!::read(release[0], &byte, 1);
        std::_Exit(0);
    }
    ::close(result[1]);
    ::close(release[0]);
    m_release.reset(release[1]);
    m_result_pipe.reset(result[0]);
}

int HeldAsUser::result() {
    if (m_done || !m_result_pipe.valid())
        return m_result;
    // A child that died without a result closes the pipe, which ends the wait early and leaves -1.
    pollfd ready{m_result_pipe.get(), POLLIN, 0};
    if (::poll(&ready, 1, 30000) > 0 &&
        ::read(m_result_pipe.get(), &m_result, sizeof(m_result)) == sizeof(m_result))
        m_done = true;
    // The pipe is read once; later calls return the stored value at once.
    m_result_pipe.reset();
    return m_result;
}

bool connect_many(const std::string& socket_path, int count, std::vector<Fd>& held) {
    for (int i = 0; i < count; ++i) {
        auto fd = system::unix_connect(socket_path);
        if (fd.is_error())
            return false;
        // Connections made before a failure stay in held.
        held.push_back(fd.release_value());
    }
    return true;
}

int closed_by_daemon(const std::vector<Fd>& held, int expected, std::chrono::milliseconds deadline) {
    int closed = 0;
    wait_until(
        [&] {
            // Each pass counts afresh, or a closed connection would be counted again.
            closed = 0;
            for (const Fd& fd : held) {
                pollfd ready{fd.get(), POLLIN, 0};
                char byte;
                // A quiet open connection is not ready, and one with data gives 1, so neither
                // counts.
                closed += ::poll(&ready, 1, 0) > 0 && ::recv(fd.get(), &byte, 1, MSG_DONTWAIT) <= 0;
            }
            return closed >= expected;
        },
        deadline);
    return closed;
}

HeldAsUser::~HeldAsUser() {
    m_release.reset();
    // Without a child m_child is -1, and kill(-1) would signal every process it may.
    if (m_child <= 0)
        return;
    // A child stuck in its body is ended rather than holding the run up.
    for (int waited = 0; waited < 3000; ++waited) {
        // 3000 tries of 10 ms make about 30 s.
        if (::waitpid(m_child, nullptr, WNOHANG) == m_child)
            return;
        ::usleep(10000);
    }
    ::kill(m_child, SIGKILL);
    ::waitpid(m_child, nullptr, 0);
}

} // namespace ntsys::testing
