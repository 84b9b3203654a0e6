#include "daemon/call_path.h"

namespace ntsys::daemon {

namespace {

// Each list names the calls known to answer from memory at once; every other call, and every call
// added later until it is listed here, goes to the pool, so that nothing that waits stalls the loop.

CallPath registry_path(const proto::RegistryCall& call) {
    using Body = proto::RegistryCall;
    switch (call.body_case()) {
    case Body::kOpenKey:
    case Body::kCloseKey:
    case Body::kQueryValue:
    case Body::kEnumKey:
    case Body::kEnumValue:
    case Body::kEnumValues:
        return CallPath::Loop; // Read from the tree in memory.
    default:
        return CallPath::Pool; // Each write commits to registry.db.
    }
}

CallPath eventlog_path(const proto::EventLogCall& call, EventLogOnLoop eventlog) {
    if (call.has_watch_log())
        return CallPath::Parked; // Answered by the commit that changes the log, or at its deadline.
    if (eventlog == EventLogOnLoop::No)
        return CallPath::Pool; // Waits for eventlog.db to open, or for a synchronous commit.
    switch (call.body_case()) {
    case proto::EventLogCall::kReportEvent:
        return CallPath::EventLogBatch;
    case proto::EventLogCall::kRegisterSource:
    case proto::EventLogCall::kOpenLog:
    case proto::EventLogCall::kCloseHandle:
    case proto::EventLogCall::kLogInfo:
        return CallPath::Loop;
    default:
        return CallPath::Pool; // Reads from disk, clears.
    }
}

CallPath scm_path(const proto::ScmCall& call) {
    switch (call.body_case()) {
    case proto::ScmCall::kOpenManager:
    case proto::ScmCall::kOpenService:
    case proto::ScmCall::kQueryStatus:
    case proto::ScmCall::kQueryConfig:
    case proto::ScmCall::kDisplayName:
    case proto::ScmCall::kKeyName:
    case proto::ScmCall::kCloseHandle:
        return CallPath::Loop;
    default:
        return CallPath::Pool; // Starts, controls, changes written to the registry, enumerations.
    }
}

CallPath sync_path(const proto::SyncCall& call) {
    switch (call.body_case()) {
    case proto::SyncCall::kCreateMutex:
    case proto::SyncCall::kReleaseMutex:
    case proto::SyncCall::kCloseHandle:
        return CallPath::Loop;
    default:
        return CallPath::Pool; // A wait blocks for up to 50 ms.
    }
}

} // namespace

CallPath path_of(const proto::Call& call, EventLogOnLoop eventlog) {
    switch (call.body_case()) {
    case proto::Call::kHello:
    case proto::Call::kNetwork:
    case proto::Call::kComFolder:
    case proto::Call::BODY_NOT_SET:
        return CallPath::Loop;
    case proto::Call::kRegistry:
        return registry_path(call.registry());
    case proto::Call::kEventlog:
        return eventlog_path(call.eventlog(), eventlog);
    case proto::Call::kScm:
        return scm_path(call.scm());
    case proto::Call::kSync:
        return sync_path(call.sync());
    }
    return CallPath::Pool;
}

} // namespace ntsys::daemon
