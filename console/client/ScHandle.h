// Owns a service control manager or service handle and closes it when it goes.
#pragma once

#include <ntsys/scm.h>

#include <string>
#include <utility>

namespace helmdesk {

class ScHandle {
  public:
    explicit ScHandle(SC_HANDLE handle = nullptr) : m_handle(handle) {}
    ~ScHandle() {
        if (m_handle)
            CloseServiceHandle(m_handle);
    }
    ScHandle(ScHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    ScHandle& operator=(ScHandle&& other) noexcept {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ScHandle(const ScHandle&) = delete;
    ScHandle& operator=(const ScHandle&) = delete;

    SC_HANDLE get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

  private:
    SC_HANDLE m_handle; // The open handle, or null.
};

// The manager of a computer with full access; an empty name means the local computer.
ScHandle open_manager(const std::u16string& computer_name);

} // namespace helmdesk
