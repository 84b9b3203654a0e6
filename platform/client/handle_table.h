// A process's table of the API handles of one area: each value stands for a handle in one daemon,
// reached through one connection. Values are never reused, so a closed handle stays invalid, and an
// unknown value is recognised instead of being followed.
#pragma once

#include "client/daemon_connection.h"
#include "client/fork_safe_mutex.h"

#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace ntsys::client {

template <typename Kind> struct RemoteHandle {
    std::shared_ptr<Connection> connection; // The daemon that holds the handle.
    std::uint64_t id = 0;                   // The daemon's handle id.
    Kind kind{};                            // What the handle is for.
};

template <typename Kind> class HandleTable {
  public:
    // Values start far from zero, so that no small integer passes for a handle.
    explicit HandleTable(std::uintptr_t first_value) : m_next(first_value) {}

    // Values from a first value of each process's own, so that a forked child never gives a value
    // its parent gives later.
    using FirstValueOf = std::uintptr_t (*)(pid_t process);
    explicit HandleTable(FirstValueOf first_value_of)
        : m_first_value_of(first_value_of), m_owner(::getpid()), m_next(first_value_of(m_owner)) {}

    std::uintptr_t add(RemoteHandle<Kind> handle) {
        std::lock_guard lock(m_mutex);
        if (m_first_value_of && ::getpid() != m_owner) {
            m_owner = ::getpid();
            m_next = m_first_value_of(m_owner);
        }
        std::uintptr_t value = m_next;
        m_next += 8;
        m_handles.emplace(value, std::move(handle));
        return value;
    }

    // The handle when the value is known (and of that kind, when one is named).
    std::optional<RemoteHandle<Kind>> find(std::uintptr_t value, std::optional<Kind> kind = {}) const {
        std::lock_guard lock(m_mutex);
        auto found = m_handles.find(value);
        if (found == m_handles.end() || (kind && found->second.kind != *kind))
            return std::nullopt;
        return found->second;
    }

    // Puts another handle in the place of a known value; false when the value is not (any more).
    bool replace(std::uintptr_t value, RemoteHandle<Kind> handle) {
        std::lock_guard lock(m_mutex);
        auto found = m_handles.find(value);
        if (found == m_handles.end())
            return false;
        found->second = std::move(handle);
        return true;
    }

    // Forgets the handle and gives it back, when the value is known (and of that kind, when named).
    std::optional<RemoteHandle<Kind>> take(std::uintptr_t value, std::optional<Kind> kind = {}) {
        std::lock_guard lock(m_mutex);
        auto found = m_handles.find(value);
        if (found == m_handles.end() || (kind && found->second.kind != *kind))
            return std::nullopt;
        RemoteHandle<Kind> handle = std::move(found->second);
        m_handles.erase(found);
        return handle;
    }

  private:
    mutable ForkSafeMutex m_mutex;                          // Guards the table; free in a forked child.
    std::map<std::uintptr_t, RemoteHandle<Kind>> m_handles; // The open handles by value.
    FirstValueOf m_first_value_of = nullptr;                // Per-process first values, when set.
    pid_t m_owner = 0;                                      // The process m_next counts for.
    std::uintptr_t m_next;                                  // The value the next handle gets.
};

} // namespace ntsys::client
