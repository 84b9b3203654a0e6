// Runs a body as another user in a child that keeps what it opened until released, so that a test
// can look at the daemon meanwhile. The body's result comes back through a pipe. Only root can do
// this: check can_drop_privileges().
#pragma once

#include "core/fd.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

namespace ntsys::testing {

class HeldAsUser {
  public:
    // Starts the body as the user (with the group of `nobody` and no supplementary groups), so
    // that several users can act at once. The child is forked: make it before the test starts
    // threads of its own, whose locks the child would find held.
    HeldAsUser(uid_t uid, const std::function<int(std::vector<Fd>&)>& body);
    // Lets the child end with what it holds, and waits for it.
    ~HeldAsUser();
    HeldAsUser(const HeldAsUser&) = delete;
    HeldAsUser& operator=(const HeldAsUser&) = delete;

    // Waits for the body's result at most 30 s; -1 when it did not come.
    int result();

  private:
    pid_t m_child = -1;  // The child running the body.
    Fd m_release;        // Closing it lets the child end.
    Fd m_result_pipe;    // Brings the body's result.
    int m_result = -1;   // What the body returned, once read.
    bool m_done = false; // Whether the result was read.
};

// Opens connections to the socket into held; false when one could not be made.
bool connect_many(const std::string& socket_path, int count, std::vector<Fd>& held);
// Counts the connections that the daemon closed although nothing was asked on them, waiting until
// there are as many as expected or the deadline passes.
int closed_by_daemon(const std::vector<Fd>& held, int expected, std::chrono::milliseconds deadline);

// The user id of `nobody`, and one more that no account uses, for a second ordinary user.
uid_t nobody_uid();
constexpr uid_t second_ordinary_uid = 65533;

} // namespace ntsys::testing
