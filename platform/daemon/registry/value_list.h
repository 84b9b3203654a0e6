// One key's values, packed into a single block: the daemon holds every value of the computer in
// memory, and a key of many small values would otherwise cost a few allocations for each of them.
#pragma once

#include "daemon/registry/registry_value.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace ntsys::daemon {

// A value as it lies in its key: valid until the key's values next change.
struct ValueView {
    std::string_view name;
    DWORD type = 0;
    std::string_view data;

    RegistryValue value() const { return {type, std::string(data)}; }
    NamedRegistryValue named() const { return {std::string(name), value()}; }
};

// The values in the order they were first set. Entries are appended to the front of the block and
// a slot for each, in order, is kept at its back, so the value at any index is reached at once; a
// changed or erased value leaves its old entry behind until the block is next rebuilt.
class ValueList {
  public:
    class Iterator {
      public:
        Iterator(const ValueList& list, std::size_t index) : m_list(&list), m_index(index) {}
        ValueView operator*() const { return m_list->at(m_index); }
        Iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_index != other.m_index; }

      private:
        const ValueList* m_list; // The list walked.
        std::size_t m_index;     // The value it stands on.
    };

    std::size_t size() const { return m_block ? header(count_at) : 0; }
    bool empty() const { return size() == 0; }
    ValueView at(std::size_t index) const;
    // By name, compared without letter case.
    std::optional<ValueView> find(std::string_view name) const;
    Iterator begin() const { return {*this, 0}; }
    Iterator end() const { return {*this, size()}; }

    // Whether a value of that name and size can be added: a key's block stays below 4 GiB.
    bool has_room(std::string_view name, std::size_t data_size) const;
    // An existing value keeps its place and the name it was first set with. Neither name nor data
    // may lie in this list.
    void set(std::string_view name, DWORD type, std::string_view data);
    // Returns false when there was no such value.
    bool erase(std::string_view name);
    // Adds a value without looking for one of the same name, for loading.
    void append(std::string_view name, DWORD type, std::string_view data);
    // Gives back the room kept for values yet to come and what changed values left behind.
    void shrink_to_fit();

  private:
    // The block's header, four 32-bit words before the entries.
    static constexpr std::size_t count_at = 0;    // Values held.
    static constexpr std::size_t capacity_at = 4; // Bytes of the block.
    static constexpr std::size_t end_at = 8;      // Where the next entry goes.
    static constexpr std::size_t dead_at = 12;    // Bytes of entries no slot names any more.
    static constexpr std::size_t header_size = 16;
    static constexpr std::size_t max_block = 0xfffffff0;

    std::uint32_t header(std::size_t at) const;
    void set_header(std::size_t at, std::uint32_t word);
    std::uint32_t slot(std::size_t index) const;
    void set_slot(std::size_t index, std::uint32_t offset);
    std::optional<std::size_t> index_of(std::string_view name) const;
    // Writes an entry at the end of the entries; the block must have room for it.
    std::uint32_t write_entry(std::string_view name, DWORD type, std::string_view data);
    // Makes room for an entry of that many bytes and one more slot, rebuilding the block if needed.
    void reserve(std::size_t entry_size);
    // Copies the live entries, in order and without gaps, into a block of that many bytes.
    void rebuild(std::size_t capacity);
    std::size_t live_bytes() const;
    // Counts a value's entry as left behind, before its slot is given to another or taken away.
    void forget_entry(std::size_t index);
    // Rebuilds the block once what was left behind is most of it.
    void collect();

    std::unique_ptr<unsigned char[]> m_block; // Null while the key has no values.
};

} // namespace ntsys::daemon
