// A key's name as it was created, in 12 bytes: the registry holds every key of the computer in
// memory, and most names are short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ntsys::daemon {

// Names of up to 11 bytes lie in place; a longer one lies on the heap behind its count, owned here.
class KeyName {
  public:
    KeyName() = default;
    explicit KeyName(std::string_view name);
    KeyName(KeyName&& other) noexcept;
    KeyName& operator=(KeyName&& other) noexcept;
    KeyName(const KeyName&) = delete;
    KeyName& operator=(const KeyName&) = delete;
    ~KeyName() { release(); }

    std::string_view view() const;
    operator std::string_view() const { return view(); }
    std::string text() const { return std::string(view()); }
    std::size_t size() const { return view().size(); }

  private:
    static constexpr std::size_t in_place = 11;
    static constexpr std::uint8_t on_heap = 0xff;

    bool is_on_heap() const { return m_size == on_heap; }
    // The heap block: the count, then the bytes.
    char* heap_block() const;
    std::uint32_t heap_size() const;
    void release();

    // In place: the bytes. On the heap: the block's address.
    char m_bytes[in_place] = {};
    std::uint8_t m_size = 0; // Bytes in place, or on_heap.
};

static_assert(sizeof(KeyName) == 12 && alignof(KeyName) == 1);

} // namespace ntsys::daemon
