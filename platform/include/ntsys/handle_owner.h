// A move-only owner of one handle, closed when the owner goes: the base of RegKey and ScHandle.
#pragma once

#include <cstddef>
#include <utility>

namespace ntsys {

template <typename Handle, auto Close> class HandleOwner {
  public:
    HandleOwner() = default;
    // Takes over a handle the caller opened.
    explicit HandleOwner(Handle handle) : m_handle(handle) {}
    HandleOwner(HandleOwner&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept {
        reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    ~HandleOwner() { reset(); }

    Handle get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }
    friend bool operator==(const HandleOwner& owner, std::nullptr_t) { return owner.m_handle == nullptr; }

    // Closes the current handle and hands out the slot for a function that opens a new one.
    Handle* put() {
        reset();
        return &m_handle;
    }
    // Gives up the handle without closing it; the caller closes it.
    Handle release() { return std::exchange(m_handle, nullptr); }
    void reset(Handle handle = nullptr) {
        if (Handle old = std::exchange(m_handle, handle))
            Close(old);
    }

  private:
    Handle m_handle = nullptr; // The open handle, or null.
};

} // namespace ntsys
