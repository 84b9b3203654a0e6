#include "value_list.h"

#include "key_path.h"

#include <ntsys/registry.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace ntsys::daemon {

namespace {

// An entry: its type and data size (32 bits each), its name's size or number (16 bits), the name's
// letters unless it has a number, the data.
constexpr std::size_t type_at = 0;
constexpr std::size_t data_size_at = 4;
constexpr std::size_t name_size_at = 8;
constexpr std::size_t entry_header = 10;
constexpr std::size_t slot_size = 4;

// Names the system writes into every service's key and every event source's: an entry whose name
// is one of these, in this very case, keeps its number instead of its letters. Names are shorter
// than the mark, so the two never meet.
constexpr std::array<std::string_view, 14> common_names = {"Type",
                                                           "Start",
                                                           "ErrorControl",
                                                           "ImagePath",
                                                           "DisplayName",
                                                           "ObjectName",
                                                           "Group",
                                                           "Tag",
                                                           "DependOnService",
                                                           "Description",
                                                           "EventMessageFile",
                                                           "TypesSupported",
                                                           "CategoryMessageFile",
                                                           "CategoryCount"};
constexpr std::uint16_t common_name_mark = 0x8000;
static_assert(NTSYS_MAX_VALUE_NAME < common_name_mark);

// The 16 bits an entry keeps for its name.
std::uint16_t name_field(std::string_view name) {
    auto common = std::find(common_names.begin(), common_names.end(), name);
    if (common != common_names.end())
        return std::uint16_t(common_name_mark + (common - common_names.begin()));
    return std::uint16_t(name.size());
}

// The letters an entry holds for a name of that field.
std::size_t stored_name_size(std::uint16_t field) {
    return field >= common_name_mark ? 0 : field;
}

std::uint32_t load32(const unsigned char* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

std::uint16_t load16(const unsigned char* at) {
    std::uint16_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void store32(unsigned char* at, std::uint32_t word) {
    std::memcpy(at, &word, sizeof word);
}

std::size_t entry_size(std::string_view name, std::size_t data_size) {
    return entry_header + stored_name_size(name_field(name)) + data_size;
}

std::size_t entry_size(const unsigned char* entry) {
    return entry_header + stored_name_size(load16(entry + name_size_at)) + load32(entry + data_size_at);
}

} // namespace

bool ValueList::has_room(std::string_view name, std::size_t data_size) const {
    std::size_t used = m_block ? header_size + live_bytes() + slot_size * size() : header_size;
    return used + entry_size(name, data_size) + slot_size <= max_block;
}

std::uint32_t ValueList::header(std::size_t at) const {
    return load32(m_block.get() + at);
}

void ValueList::set_header(std::size_t at, std::uint32_t word) {
    store32(m_block.get() + at, word);
}

std::uint32_t ValueList::slot(std::size_t index) const {
    return load32(m_block.get() + header(capacity_at) - slot_size * (index + 1));
}

void ValueList::set_slot(std::size_t index, std::uint32_t offset) {
    store32(m_block.get() + header(capacity_at) - slot_size * (index + 1), offset);
}

std::size_t ValueList::live_bytes() const {
    return header(end_at) - header_size - header(dead_at);
}

ValueView ValueList::at(std::size_t index) const {
    const unsigned char* entry = m_block.get() + slot(index);
    const char* letters = reinterpret_cast<const char*>(entry + entry_header);
    std::uint16_t field = load16(entry + name_size_at);
    std::size_t name_size = stored_name_size(field);
    std::string_view name = field >= common_name_mark ? common_names[field - common_name_mark]
                                                      : std::string_view(letters, name_size);
    return {name, load32(entry + type_at), {letters + name_size, load32(entry + data_size_at)}};
}

std::optional<std::size_t> ValueList::index_of(std::string_view name) const {
    for (std::size_t index = 0, count = size(); index < count; ++index) {
        if (names_equal(at(index).name, name))
            return index;
    }
    return std::nullopt;
}

std::optional<ValueView> ValueList::find(std::string_view name) const {
    auto index = index_of(name);
    if (!index)
        return std::nullopt;
    return at(*index);
}

void ValueList::rebuild(std::size_t capacity) {
    auto block = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    std::size_t count = size();
    std::size_t end = header_size;
    for (std::size_t index = 0; index < count; ++index) {
        const unsigned char* entry = m_block.get() + slot(index);
        std::size_t bytes = entry_size(entry);
        std::memcpy(block.get() + end, entry, bytes);
        store32(block.get() + capacity - slot_size * (index + 1), std::uint32_t(end));
        end += bytes;
    }
    store32(block.get() + count_at, std::uint32_t(count));
    store32(block.get() + capacity_at, std::uint32_t(capacity));
    store32(block.get() + end_at, std::uint32_t(end));
    store32(block.get() + dead_at, 0);
    m_block = std::move(block);
}

void ValueList::reserve(std::size_t entry_size) {
    std::size_t slots = slot_size * (size() + 1);
    if (m_block && header(end_at) + entry_size + slots <= header(capacity_at))
        return;
    std::size_t needed = header_size + (m_block ? live_bytes() : 0) + entry_size + slots;
    std::size_t capacity = m_block ? header(capacity_at) : 0;
    // The first values get a block of their size: most keys are written once and then only read.
    rebuild(std::min(std::max(needed, capacity + capacity / 2), max_block));
}

std::uint32_t ValueList::write_entry(std::string_view name, DWORD type, std::string_view data) {
    std::uint32_t offset = header(end_at);
    unsigned char* entry = m_block.get() + offset;
    std::uint16_t field = name_field(name);
    std::size_t name_size = stored_name_size(field);
    store32(entry + type_at, type);
    store32(entry + data_size_at, std::uint32_t(data.size()));
    std::memcpy(entry + name_size_at, &field, sizeof field);
    std::memcpy(entry + entry_header, name.data(), name_size);
    std::memcpy(entry + entry_header + name_size, data.data(), data.size());
    set_header(end_at, std::uint32_t(offset + entry_header + name_size + data.size()));
    return offset;
}

void ValueList::append(std::string_view name, DWORD type, std::string_view data) {
    reserve(entry_size(name, data.size()));
    std::size_t count = size();
    set_slot(count, write_entry(name, type, data));
    set_header(count_at, std::uint32_t(count + 1));
}

void ValueList::forget_entry(std::size_t index) {
    set_header(dead_at, std::uint32_t(header(dead_at) + entry_size(m_block.get() + slot(index))));
}

void ValueList::collect() {
    if (header(dead_at) > header(capacity_at) / 2)
        shrink_to_fit();
}

void ValueList::set(std::string_view name, DWORD type, std::string_view data) {
    auto index = index_of(name);
    if (!index) {
        append(name, type, data);
        return;
    }
    ValueView old = at(*index);
    unsigned char* entry = m_block.get() + slot(*index);
    if (old.data.size() == data.size()) {
        store32(entry + type_at, type);
        std::memmove(entry + entry_header + stored_name_size(load16(entry + name_size_at)), data.data(),
                     data.size());
        return;
    }
    // The first name stays; it lies in the block, which making room may move.
    std::string first_name(old.name);
    reserve(entry_size(first_name, data.size()));
    forget_entry(*index);
    set_slot(*index, write_entry(first_name, type, data));
    collect();
}

bool ValueList::erase(std::string_view name) {
    auto index = index_of(name);
    if (!index)
        return false;
    forget_entry(*index);
    std::size_t count = size();
    for (std::size_t later = *index + 1; later < count; ++later)
        set_slot(later - 1, slot(later));
    set_header(count_at, std::uint32_t(count - 1));
    if (count == 1)
        m_block.reset();
    else
        collect();
    return true;
}

void ValueList::shrink_to_fit() {
    if (!m_block)
        return;
    std::size_t exact = header_size + live_bytes() + slot_size * size();
    if (exact != header(capacity_at))
        rebuild(exact);
}

} // namespace ntsys::daemon
