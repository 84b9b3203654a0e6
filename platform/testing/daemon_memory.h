// What tests that bound a daemon's memory need: its resident size, and a sanitizer that frees at once.
#pragma once

#include <sys/types.h>

namespace ntsys::testing {

// The process's resident memory in KiB, from /proc; -1 when it cannot be read.
long resident_kib(pid_t pid);

// False under the thread sanitizer, whose shadow memory is several times what the daemon holds, so
// that a bound on resident memory says nothing there.
bool resident_memory_is_the_daemons_own();

// Under the address sanitizer, freed memory waits in quarantine on purpose and counts as resident;
// a daemon started after this call frees at once, so that growth means memory kept. No-op otherwise.
void free_memory_at_once_in_daemons_started_from_here();

} // namespace ntsys::testing
