// Lists that only some keys have (subkeys, values), kept apart from the keys and named by a 32-bit
// number, so that a key without one pays four bytes for it rather than a pointer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace ntsys::daemon {

// Names a list of a ListTable from 1 on; 0 names none.
using ListNumber = std::uint32_t;

template <class List> class ListTable {
  public:
    // The list of that number, or an empty one for 0.
    const List& at(ListNumber number) const {
        static const List none;
        return number ? m_lists[number - 1] : none;
    }
    // The list of that number, given one first when it is 0.
    List& make(ListNumber& number) {
        if (!number) {
            if (!m_free.empty()) {
                number = m_free.back();
                m_free.pop_back();
            } else {
                m_lists.emplace_back();
                number = ListNumber(m_lists.size());
            }
        }
        return m_lists[number - 1];
    }
    // Empties the list and keeps its number for the next one; the number becomes 0.
    void release(ListNumber& number) {
        if (!number)
            return;
        m_lists[number - 1] = List();
        m_free.push_back(number);
        number = 0;
    }
    // Every list, released ones empty: by index, from 0 to size().
    std::size_t size() const { return m_lists.size(); }
    List& operator[](std::size_t index) { return m_lists[index]; }

  private:
    std::deque<List> m_lists;       // A deque, so that a list stays where it is while others are added.
    std::vector<ListNumber> m_free; // Numbers of released lists.
};

} // namespace ntsys::daemon
