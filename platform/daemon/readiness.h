// Telling whoever started the daemon that it serves: the process that ran --daemonize through a
// pipe, systemd (Type=notify) through the datagram socket named in NOTIFY_SOCKET, and a client
// that started it through the pipe it handed over, as soon as the socket answers.
#pragma once

#include "core/fd.h"

#include <string>

namespace ntsys::daemon {

class Readiness {
  public:
    // Takes NOTIFY_SOCKET out of the environment, so that no service process inherits it. Call
    // before any thread starts.
    static Readiness from_environment();

    // The write end of the starter's pipe; one byte on it lets the starter go.
    void set_pipe(Fd write_end) { m_pipe = std::move(write_end); }
    // The write end of a pipe from a program that started the daemon in order to call it.
    void set_answering_pipe(Fd write_end) { m_answering = std::move(write_end); }
    // That program learns that the socket answers.
    void answering();
    // Everyone else waiting learns that the daemon has started.
    void ready();
    // systemd learns that the daemon is stopping.
    void stopping();

  private:
    void notify(const std::string& state);

    Fd m_pipe;                   // To the starter, until ready.
    Fd m_answering;              // To the program that waits for the socket, until it answers.
    std::string m_notify_socket; // systemd's socket, or empty.
};

} // namespace ntsys::daemon
