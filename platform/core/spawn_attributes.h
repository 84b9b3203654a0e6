// The attributes that the programs ntsys starts for its callers get from posix_spawn: WinExec's
// (kernel/process_start.cpp) and local COM servers' (com/local_activation.cpp). Service processes
// reset theirs in the daemon's spawner (daemon/scm/process_spawn.cpp); the daemon starter and the
// remote shell start their children without these.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace ntsys {

// Children start with default signal handling and an empty mask, whatever the caller set for itself.
class SpawnAttributes {
  public:
    SpawnAttributes() {
        ::posix_spawnattr_init(&m_attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGCHLD);
        ::posix_spawnattr_setsigmask(&m_attributes, &none);
        ::posix_spawnattr_setsigdefault(&m_attributes, &defaults);
        ::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &m_attributes; }

  private:
    posix_spawnattr_t m_attributes; // Signal mask and defaults for the child.
};

} // namespace ntsys
