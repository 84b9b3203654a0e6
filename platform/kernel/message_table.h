// The message table of a message file: message ids with their texts, stored as one read-only blob in
// the file's ".ntsys_msgtable" section. The blob is "NTMSGTB1", a 32-bit count, then per message (id,
// offset, length) sorted by id, then the texts; all numbers little-endian, offsets from the blob start.
#pragma once

#include "core/error.h"

#include <ntsys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ntsys::kernel {

inline constexpr const char* message_table_section = ".ntsys_msgtable";

struct MessageEntry {
    DWORD id;
    std::string text;
};

// Fails with ERROR_ALREADY_EXISTS on a repeated id.
ErrorOr<std::string> encode_message_table(std::vector<MessageEntry> entries);

class MessageTable {
  public:
    // Checks every count, offset and length against the blob, which may come from any file.
    static ErrorOr<MessageTable> decode(std::string blob);

    std::optional<std::string_view> find(DWORD id) const;
    size_t size() const { return m_ids.size(); }

  private:
    MessageTable() = default;

    std::string m_blob;                             // The blob as read from the file.
    std::vector<DWORD> m_ids;                       // Message ids, ascending.
    std::vector<std::pair<size_t, size_t>> m_texts; // Offset and length of each id's text in m_blob.
};

} // namespace ntsys::kernel
