// CreateEventA, SetEvent and ResetEvent, and the waits on such events.
#include "sync/local_events.h"

#include <ntsys/kernel.h>
#include <ntsys/synch.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace ntsys::sync {

namespace {

struct LocalEvent {
    std::mutex mutex;                // Guards the fields below.
    std::condition_variable changed; // Wakes waiters when the event is set or closed.
    bool manual_reset = false;       // Stays set until reset, instead of letting one waiter through.
    bool set = false;                // Whether waits go through now.
    bool closed = false;             // Its handle was closed; waiters still inside give WAIT_FAILED.
};

// Values apart from the mutexes' and the event logs', never reused.
std::mutex g_mutex;
std::map<std::uintptr_t, std::shared_ptr<LocalEvent>> g_events;
std::uintptr_t g_next = 0x7e10000;

std::shared_ptr<LocalEvent> find(HANDLE handle) {
    std::lock_guard lock(g_mutex);
    auto found = g_events.find(reinterpret_cast<std::uintptr_t>(handle));
    return found == g_events.end() ? nullptr : found->second;
}

BOOL set_state(HANDLE handle, bool set) {
    auto event = find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    {
        std::lock_guard lock(event->mutex);
        event->set = set;
    }
    if (set)
        event->changed.notify_all();
    return TRUE;
}

} // namespace

bool is_local_event(HANDLE handle) {
    return find(handle) != nullptr;
}

DWORD wait_local_event(HANDLE handle, DWORD milliseconds) {
    auto event = find(handle);
    if (!event) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock lock(event->mutex);
    auto ready = [&] { return event->set || event->closed; };
    if (milliseconds == INFINITE)
        event->changed.wait(lock, ready);
    else if (!event->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ready))
        return WAIT_TIMEOUT;
    if (!event->set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    if (!event->manual_reset)
        event->set = false;
    return WAIT_OBJECT_0;
}

bool close_local_event(HANDLE handle) {
    std::shared_ptr<LocalEvent> event;
    {
        std::lock_guard lock(g_mutex);
        auto found = g_events.find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == g_events.end())
            return false;
        event = std::move(found->second);
        g_events.erase(found);
    }
    {
        std::lock_guard lock(event->mutex);
        event->closed = true;
    }
    event->changed.notify_all();
    return true;
}

} // namespace ntsys::sync

using namespace ntsys;

extern "C" HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCSTR lpName) {
    // A named event would be shared with other processes, which these are not.
    if (lpName && *lpName) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto event = std::make_shared<sync::LocalEvent>();
    event->manual_reset = bManualReset != FALSE;
    event->set = bInitialState != FALSE;
    std::lock_guard lock(sync::g_mutex);
    std::uintptr_t value = sync::g_next;
    sync::g_next += 8;
    sync::g_events.emplace(value, std::move(event));
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(value);
}

extern "C" BOOL SetEvent(HANDLE hEvent) {
    return sync::set_state(hEvent, true);
}

extern "C" BOOL ResetEvent(HANDLE hEvent) {
    return sync::set_state(hEvent, false);
}
