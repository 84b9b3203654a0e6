/*
 * Keeps one key's values in a single block: a header, entries growing up from the front and slots
 * growing down from the back. A lookup walks the slots in order and decodes the entry each one
 * points to. A change that does not fit over the old entry makes room, counts the old bytes as
 * dead, writes a new entry at the end and points the slot at it. Rebuilding copies the live
 * entries to a new block, so views taken earlier no longer hold. Setting and appending do not ask
 * has_room, which is left to the caller.
 */
#include "daemon/registry/value_list.h"

#include "daemon/registry/key_path.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ntsys::daemon {

namespace {

// A slot is a 32-bit offset from the start of the block, so it stays right when the entries are
// written elsewhere only if it is stored anew.
constexpr std::size_t slot_size = 4;

// Names the system writes into every service's key and every event source's: an entry whose name
// is one of these, in this very case, keeps its number instead of its letters.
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

// An entry: its type, its data's size and its name field, each in as few bytes as it needs (seven
// bits a byte, the high bit set on all but the last), then the name's letters, then the data. The
// name field is twice the letters' count, or twice the number of a common name plus one.
struct EntryHead {
    std::uint32_t type = 0;
    std::uint32_t data_size = 0;
    std::uint32_t name_field = 0;
    std::size_t head_size = 0; // Bytes of the three numbers.

    // A common name has no letters in the entry, so the data follows the three numbers at once.
    std::size_t name_size() const { return name_field & 1 ? 0 : name_field / 2; }
    std::size_t size() const { return head_size + name_size() + data_size; }
};

// Moves the pointer past the number, ready for the next one. The bytes 0xAC 0x02 give 0x2C + (2 <<
// 7) = 300.
std::uint32_t read_number(const unsigned char*& at) {
    std::uint32_t number = 0;
    for (int shift = 0;; shift += 7) {
        unsigned char byte = *at++;
        number |= std::uint32_t(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return number;
    }
}

// Returns the place after the number, so that calls can be chained. The cast keeps the low eight
// bits only, and the higher ones come with the next rounds.
unsigned char* write_number(unsigned char* at, std::uint32_t number) {
    for (; number >= 0x80; number >>= 7)
        *at++ = static_cast<unsigned char>(number | 0x80);
    *at++ = static_cast<unsigned char>(number);
    return at;
}

// Must agree with write_number, as entry sizes are reckoned before anything is written: 127 takes
// one byte, 128 two and 0xffffffff five.
std::size_t number_size(std::uint32_t number) {
    std::size_t bytes = 1;
    for (; number >= 0x80; number >>= 7)
        ++bytes;
    return bytes;
}

EntryHead read_head(const unsigned char* entry) {
    const unsigned char* at = entry;
    EntryHead head;
    head.type = read_number(at);
    head.data_size = read_number(at);
    head.name_field = read_number(at);
    head.head_size = std::size_t(at - entry);
    return head;
}

// The match is by exact case, so that a name is given back as it was written: "Start" gets the
// field 1 * 2 + 1 = 3, while "START" keeps its five letters and gets 10.
EntryHead head_for(std::string_view name, DWORD type, std::size_t data_size) {
    EntryHead head{type, std::uint32_t(data_size), std::uint32_t(name.size() * 2), 0};
    auto common = std::find(common_names.begin(), common_names.end(), name);
    if (common != common_names.end())
        head.name_field = std::uint32_t(common - common_names.begin()) * 2 + 1;
    head.head_size = number_size(head.type) + number_size(head.data_size) + number_size(head.name_field);
    return head;
}

// Copied bytewise because a block may have any length, and slots counted from its end need not be
// aligned.
std::uint32_t load32(const unsigned char* at) {
    std::uint32_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

void store32(unsigned char* at, std::uint32_t word) {
    std::memcpy(at, &word, sizeof word);
}

} // namespace

// An entry about to be replaced still counts as live, just as it does in reserve, so replacing a
// value needs room for both.
bool ValueList::has_room(std::string_view name, std::size_t data_size) const {
    std::size_t used = m_block ? header_size + live_bytes() + slot_size * size() : header_size;
    // The type's bytes are counted at their most.
    return used + head_for(name, 0xffffffff, data_size).size() + slot_size <= max_block;
}

// Needs a block; size() is what may be asked without one.
std::uint32_t ValueList::header(std::size_t at) const {
    return load32(m_block.get() + at);
}

void ValueList::set_header(std::size_t at, std::uint32_t word) {
    store32(m_block.get() + at, word);
}

// Slot 0 is the last word of the block: with a capacity of 100, it lies at 96 and slot 1 at 92.
std::uint32_t ValueList::slot(std::size_t index) const {
    return load32(m_block.get() + header(capacity_at) - slot_size * (index + 1));
}

void ValueList::set_slot(std::size_t index, std::uint32_t offset) {
    store32(m_block.get() + header(capacity_at) - slot_size * (index + 1), offset);
}

std::size_t ValueList::live_bytes() const {
    return header(end_at) - header_size - header(dead_at);
}

// The index must be below size(). The data points into the block, and so does the name unless it
// is a common one, which points into the table.
ValueView ValueList::at(std::size_t index) const {
    const unsigned char* entry = m_block.get() + slot(index);
    EntryHead head = read_head(entry);
    const char* letters = reinterpret_cast<const char*>(entry + head.head_size);
    std::string_view name =
        head.name_field & 1 ? common_names[head.name_field / 2] : std::string_view(letters, head.name_size());
    return {name, head.type, {letters + head.name_size(), head.data_size}};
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

// The capacity must hold the header, the live entries and a slot for each. The new block starts
// uninitialized, so all four header words are written, and the old one is let go only after its
// entries are copied.
void ValueList::rebuild(std::size_t capacity) {
    auto block = std::make_unique_for_overwrite<unsigned char[]>(capacity);
    std::size_t count = size();
    std::size_t end = header_size;
    for (std::size_t index = 0; index < count; ++index) {
        const unsigned char* entry = m_block.get() + slot(index);
        std::size_t bytes = read_head(entry).size();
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

// Dead bytes are left out of the new size, as rebuilding drops them. A first entry of 12 bytes
// gets 16 + 12 + 4 = 32; a second needs 48, which is also half as much again.
void ValueList::reserve(std::size_t entry_size) {
    std::size_t slots = slot_size * (size() + 1);
    if (m_block && header(end_at) + entry_size + slots <= header(capacity_at))
        return;
    std::size_t needed = header_size + (m_block ? live_bytes() : 0) + entry_size + slots;
    std::size_t capacity = m_block ? header(capacity_at) : 0;
    // The first values get a block of their size: most keys are written once and then only read.
    rebuild(std::min(std::max(needed, capacity + capacity / 2), max_block));
}

// Nothing finds the entry until the caller stores the returned offset in a slot.
std::uint32_t ValueList::write_entry(std::string_view name, DWORD type, std::string_view data) {
    std::uint32_t offset = header(end_at);
    EntryHead head = head_for(name, type, data.size());
    unsigned char* at = m_block.get() + offset;
    at = write_number(write_number(write_number(at, head.type), head.data_size), head.name_field);
    std::memcpy(at, name.data(), head.name_size());
    std::memcpy(at + head.name_size(), data.data(), data.size());
    set_header(end_at, std::uint32_t(offset + head.size()));
    return offset;
}

// Room comes first, as a rebuild copies as many slots as the count says; the count goes up only
// once the new slot is filled.
void ValueList::append(std::string_view name, DWORD type, std::string_view data) {
    reserve(head_for(name, type, data.size()).size());
    std::size_t count = size();
    set_slot(count, write_entry(name, type, data));
    set_header(count_at, std::uint32_t(count + 1));
}

void ValueList::forget_entry(std::size_t index) {
    set_header(dead_at, std::uint32_t(header(dead_at) + read_head(m_block.get() + slot(index)).size()));
}

// With a capacity of 1000, the block is rebuilt once more than 500 bytes are dead.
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
    // The type may change too if its number keeps its length: 4 to 7 is written in place, 4 to 128
    // would push the name along and gets a new entry.
    EntryHead head = read_head(entry);
    // Written over where it lies when it takes the same bytes.
    if (head.data_size == data.size() && number_size(head.type) == number_size(type)) {
        write_number(entry, type);
        std::memmove(entry + head.head_size + head.name_size(), data.data(), data.size());
        return;
    }
    // The first name stays; it lies in the block, which making room may move.
    std::string first_name(old.name);
    reserve(head_for(first_name, type, data.size()).size());
    // Only after reserve: a rebuild there still copies the old entry, must have counted it as
    // live, and sets the dead bytes to zero.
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
    // Only the slots move down by one, which keeps the order; the entries stay where they lie.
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
    // When this equals the capacity there are no dead bytes and no spare room, so the copy is
    // skipped.
    std::size_t exact = header_size + live_bytes() + slot_size * size();
    if (exact != header(capacity_at))
        rebuild(exact);
}

} // namespace ntsys::daemon
