// A daemon run by a user id of its own, unknown to the system, so that the limit on that user's
// processes and threads (RLIMIT_NPROC) counts the daemon's threads and its services alone.
#pragma once

#include <ntsys/scm.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace ntsys::testing {

// Sends a hello on a fresh connection; whether the daemon answered it within a few seconds.
bool hello_answers_at(const std::string& socket_path);

class OwnUserDaemon {
  public:
    // Starts it with the soft limit on its user's threads, on a root of its own (made when empty;
    // a given one must belong to the uid already), and waits until it says it serves, or ends.
    explicit OwnUserDaemon(rlim_t thread_limit = RLIM_INFINITY, const std::string& root = {});
    ~OwnUserDaemon();
    OwnUserDaemon(const OwnUserDaemon&) = delete;
    OwnUserDaemon& operator=(const OwnUserDaemon&) = delete;

    // The user id every daemon started by this test process runs as.
    static uid_t uid();
    // A fresh root that belongs to that user.
    static std::string make_root();
    // Runs the body in a forked child as that user, who is the daemon's administrator and whose
    // API calls trust the daemon's folder; its exit code, or -1 (killed at the deadline, or by a signal).
    static int run_as_user(const std::function<int()>& body,
                           std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // It said it serves (also when it then has no thread for a client).
    bool ready() const { return m_ready; }
    // It said so and answered a hello.
    bool serving() const { return m_serving; }
    pid_t pid() const { return m_pid; }
    const std::string& root() const { return m_root; }
    std::string socket_path() const;
    bool alive();
    // The daemon's wait status once it has ended, or -1 while it runs.
    int exit_status() const { return m_status; }
    // SIGTERM, then its wait status; SIGKILL and -1 when it has not ended within the deadline.
    int stop(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Sets the soft limit on the user's processes and threads, from a process of that user: only
    // the same user may change another process's limits without privileges a container may lack.
    bool limit_threads(rlim_t most) const;
    // The daemon's threads now.
    int threads() const;
    // The processes and threads its user runs now: the daemon's and its services'.
    static int user_tasks();
    // The processes of its user other than the daemon: its services.
    int other_processes() const;
    // Waits until the discovery has begun, a moment after the daemon serves; from then on its
    // threads come and go only with its clients and services. False at the deadline.
    bool wait_for_discovery() const;

    // Through the API, as the daemon's user: installs the test service with its log in the root.
    bool install_test_service(const std::string& name, DWORD start_type) const;
    // The service's status, all zero when it cannot be asked.
    SERVICE_STATUS service_status(const std::string& name) const;

  private:
    bool reap(bool wait);

    std::string m_root;
    bool m_own_root = false;
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_ready = false;
    bool m_serving = false;
};

// A root of that user's, removed with all it holds when the owner goes: for tests whose daemons come
// and go on one root.
class OwnUserRoot {
  public:
    OwnUserRoot() : m_path(OwnUserDaemon::make_root()) {}
    ~OwnUserRoot();
    OwnUserRoot(const OwnUserRoot&) = delete;
    OwnUserRoot& operator=(const OwnUserRoot&) = delete;

    // The root's folder, empty when it could not be made.
    const std::string& path() const { return m_path; }

  private:
    std::string m_path; // The folder removed at the end.
};

} // namespace ntsys::testing
