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
    auto size = std::uint32_t(name.size());
    char* block = std::allocator<char>().allocate(sizeof size + name.size());
    std::memcpy(block, &size, sizeof size);
    std::memcpy(block + sizeof size, name.data(), name.size());
    std::memcpy(m_bytes, &block, sizeof block);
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

char* KeyName::heap_block() const {
    char* block = nullptr;
    std::memcpy(&block, m_bytes, sizeof block);
    return block;
}

std::uint32_t KeyName::heap_size() const {
    std::uint32_t size = 0;
    std::memcpy(&size, heap_block(), sizeof size);
    return size;
}

std::string_view KeyName::view() const {
    if (is_on_heap())
        return {heap_block() + sizeof(std::uint32_t), heap_size()};
    return {m_bytes, m_size};
}

void KeyName::release() {
    if (is_on_heap())
        std::allocator<char>().deallocate(heap_block(), sizeof(std::uint32_t) + heap_size());
    m_size = 0;
}

} // namespace ntsys::daemon
