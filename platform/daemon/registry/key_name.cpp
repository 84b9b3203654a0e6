#include "daemon/registry/key_name.h"

#include <cstring>
#include <memory>

namespace ntsys::daemon {

KeyName::KeyName(std::string_view name) {
    if (name.size() <= in_place) {
        std::memcpy(m_bytes, name.data(), name.size());
        m_size = std::uint8_t(name.size());
        return;
    }
    // Key names are bounded far below 4 GiB by the path checks.
    char* bytes = std::allocator<char>().allocate(name.size());
    std::memcpy(bytes, name.data(), name.size());
    auto size = std::uint32_t(name.size());
    std::memcpy(m_bytes, &bytes, sizeof bytes);
    std::memcpy(m_bytes + sizeof bytes, &size, sizeof size);
    m_size = on_heap;
}

KeyName::KeyName(KeyName&& other) noexcept {
    std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
    m_size = other.m_size;
    other.m_size = 0;
}

KeyName& KeyName::operator=(KeyName&& other) noexcept {
    if (this != &other) {
        release();
        std::memcpy(m_bytes, other.m_bytes, sizeof m_bytes);
        m_size = other.m_size;
        other.m_size = 0;
    }
    return *this;
}

char* KeyName::heap_bytes() const {
    char* bytes = nullptr;
    std::memcpy(&bytes, m_bytes, sizeof bytes);
    return bytes;
}

std::uint32_t KeyName::heap_size() const {
    std::uint32_t size = 0;
    std::memcpy(&size, m_bytes + sizeof(char*), sizeof size);
    return size;
}

std::string_view KeyName::view() const {
    if (is_on_heap())
        return {heap_bytes(), heap_size()};
    return {m_bytes, m_size};
}

void KeyName::release() {
    if (is_on_heap())
        std::allocator<char>().deallocate(heap_bytes(), heap_size());
    m_size = 0;
}

} // namespace ntsys::daemon
