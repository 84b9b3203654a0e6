// Where a call is carried out: on the event loop (answers from memory, in microseconds), in the
// loop's batch of event log writes (one transaction for every write ready in a round), parked
// without a thread until what it waits for happens (a log watch), or on the pool (anything that may
// take long or wait: disk writes and reads, starts, stops, waits on a service or a mutex, large
// enumerations).
#pragma once

#include "proto/ntsys.pb.h"

namespace ntsys::daemon {

enum class CallPath { Loop, EventLogBatch, Parked, Pool };

// Whether the event log's writes and quick calls can be carried out on the loop now: open, and
// commits that need no sync to disk.
enum class EventLogOnLoop { No, Yes };

CallPath path_of(const proto::Call& call, EventLogOnLoop eventlog);

} // namespace ntsys::daemon
