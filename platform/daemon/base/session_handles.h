// The handles one connection holds in one subsystem, by the ids handed out for them (new_handle_id,
// so an id from an earlier connection never names one of these). A client that opens without
// closing is leaking: past its subsystem's cap an open fails with ERROR_NOT_ENOUGH_MEMORY, and the
// daemon does not grow for it. The handles go with the connection's session.
#pragma once

#include "core/error.h"
#include "daemon/base/handle_ids.h"

#include <ntsys/winerror.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

namespace ntsys::daemon {

// How many handles of a subsystem one connection may hold. Each is far past what a working program
// keeps open, so only a leak reaches it, and each is smaller where one handle holds more: a key
// handle is a key id and a mask; a service handle keeps its service's record (and a deleted
// service's name) alive; an event log handle keeps names and a read position; a mutex handle keeps
// its mutex alive for every process that shares it, and as many may be owned at once.
namespace handle_caps {
constexpr std::size_t keys = 100000;
constexpr std::size_t services = 65536;
constexpr std::size_t event_logs = 4096;
constexpr std::size_t mutexes = 1024;
} // namespace handle_caps

template <typename T> class SessionHandles {
  public:
    // What a handle is, for the errors' context ("key handle").
    SessionHandles(std::size_t cap, const char* what) : m_cap(cap), m_what(what) {}

    bool full() const { return m_handles.size() >= m_cap; }
    // Fails as an open past the cap does, for a caller that checks before it does anything else.
    ErrorOr<void> room() const {
        if (full())
            return Error::from_win32(ERROR_NOT_ENOUGH_MEMORY, std::string("too many open ") + m_what + "s");
        return {};
    }
    ErrorOr<std::uint64_t> add(T handle) {
        TRY(room());
        std::uint64_t id = new_handle_id();
        m_handles.emplace(id, std::move(handle));
        return id;
    }
    // The handle if it is this connection's; null otherwise.
    T* find(std::uint64_t id) {
        auto found = m_handles.find(id);
        return found == m_handles.end() ? nullptr : &found->second;
    }
    const T* find(std::uint64_t id) const { return const_cast<SessionHandles*>(this)->find(id); }
    // Closes the handle and gives what it held; ERROR_INVALID_HANDLE if it is not this connection's.
    ErrorOr<T> take(std::uint64_t id) {
        auto found = m_handles.find(id);
        if (found == m_handles.end())
            return invalid();
        T handle = std::move(found->second);
        m_handles.erase(found);
        return handle;
    }
    Error invalid() const {
        return Error::from_win32(ERROR_INVALID_HANDLE,
                                 std::string("not a ") + m_what + " of this connection");
    }

    auto begin() { return m_handles.begin(); }
    auto end() { return m_handles.end(); }

  private:
    std::unordered_map<std::uint64_t, T> m_handles; // Open handles by id.
    std::size_t m_cap;                              // The most this connection may hold.
    const char* m_what;                             // What a handle is, for errors.
};

} // namespace ntsys::daemon
