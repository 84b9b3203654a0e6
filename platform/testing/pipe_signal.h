// One byte through a pipe, waited for with a deadline, to step two processes (or a process and a
// thread) in turn; it crosses fork().
#pragma once

#include <poll.h>
#include <unistd.h>

namespace ntsys::testing {

class PipeSignal {
  public:
    PipeSignal() {
        if (::pipe(m_fds) != 0)
            m_fds[0] = m_fds[1] = -1;
    }
    ~PipeSignal() {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }
    PipeSignal(const PipeSignal&) = delete;
    PipeSignal& operator=(const PipeSignal&) = delete;

    void raise() { (void)!::write(m_fds[1], "x", 1); }
    // False when nothing came within ten seconds.
    bool wait() {
        pollfd ready{m_fds[0], POLLIN, 0};
        char byte = 0;
        return ::poll(&ready, 1, 10000) == 1 && ::read(m_fds[0], &byte, 1) == 1;
    }

  private:
    int m_fds[2]; // Read and write ends.
};

} // namespace ntsys::testing
