// A part of a record that few records ever set, kept behind one pointer so that the others pay
// only that: reading an unset part gives its defaults, edit() allocates it, copies are deep.
#pragma once

#include <memory>
#include <utility>

namespace ntsys::daemon {

template <typename T> class OutOfLine {
  public:
    OutOfLine() = default;
    OutOfLine(T value) { *this = std::move(value); }
    OutOfLine(const OutOfLine& other) : m_value(copy_of(other)) {}
    OutOfLine(OutOfLine&&) noexcept = default;
    OutOfLine& operator=(const OutOfLine& other) {
        if (this != &other)
            m_value = copy_of(other);
        return *this;
    }
    OutOfLine& operator=(OutOfLine&&) noexcept = default;

    // A value equal to the defaults frees the part: most records then hold nothing.
    OutOfLine& operator=(T value) {
        if (value == defaults())
            m_value.reset();
        else if (m_value)
            *m_value = std::move(value);
        else
            m_value = std::make_unique<T>(std::move(value));
        return *this;
    }

    const T& get() const { return m_value ? *m_value : defaults(); }
    const T& operator*() const { return get(); }
    const T* operator->() const { return &get(); }
    operator const T&() const { return get(); }

    // The one way to change the part in place; allocates it when unset.
    T& edit() {
        if (!m_value)
            m_value = std::make_unique<T>();
        return *m_value;
    }
    bool is_set() const { return m_value != nullptr; }
    void reset() { m_value.reset(); }

  private:
    static const T& defaults() {
        static const T value{};
        return value;
    }
    static std::unique_ptr<T> copy_of(const OutOfLine& other) {
        return other.m_value ? std::make_unique<T>(*other.m_value) : nullptr;
    }

    std::unique_ptr<T> m_value; // Null while the part holds its defaults.
};

} // namespace ntsys::daemon
