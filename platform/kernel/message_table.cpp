/*
 * Converts messages to and from their binary table. Encoding sorts the entries, then writes
 * header, index and texts. Decoding checks the whole index once and keeps the ids and text ranges
 * in two parallel vectors, with the blob as storage for the texts. Lookup is a binary search that
 * relies on the order decoding has enforced.
 */
#include "kernel/message_table.h"

#include <ntsys/winerror.h>

#include <algorithm>

namespace ntsys::kernel {

namespace {

constexpr std::string_view magic = "NTMSGTB1";
constexpr size_t entry_size = 12;
constexpr size_t header_size = 12;

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

std::uint32_t get_u32(std::string_view bytes, size_t at) {
    std::uint32_t value = 0;
    // The cast to unsigned char stops a byte such as 0x80 from being sign-extended over the higher
    // bits.
    for (int index = 3; index >= 0; --index)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(index)]);
    return value;
}

Error bad_table(const char* what) {
    return Error::from_win32(ERROR_BAD_FORMAT, std::string("message table: ") + what);
}

} // namespace

ErrorOr<std::string> encode_message_table(std::vector<MessageEntry> entries) {
    std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.id < b.id; });
    std::string out(magic);
    put_u32(out, static_cast<std::uint32_t>(entries.size()));
    // Texts start right after the index: with two entries the first lies at 12 + 2 * 12 = 36.
    size_t offset = header_size + entries.size() * entry_size;
    for (size_t index = 0; index < entries.size(); ++index) {
        // After sorting, equal ids are neighbours, so comparing with the previous entry finds each
        // repeat.
        if (index > 0 && entries[index].id == entries[index - 1].id)
            return Error::from_win32(ERROR_ALREADY_EXISTS, "message id " + std::to_string(entries[index].id));
        put_u32(out, entries[index].id);
        put_u32(out, static_cast<std::uint32_t>(offset));
        put_u32(out, static_cast<std::uint32_t>(entries[index].text.size()));
        offset += entries[index].text.size();
    }
    for (const auto& entry : entries)
        out += entry.text;
    return out;
}

ErrorOr<MessageTable> MessageTable::decode(std::string blob) {
    if (blob.size() < header_size || std::string_view(blob).substr(0, magic.size()) != magic)
        return bad_table("no table header");
    size_t count = get_u32(blob, magic.size());
    // Keeps the index reads below inside the blob: 40 bytes have room for (40 - 12) / 12 = 2
    // entries.
    if (count > (blob.size() - header_size) / entry_size)
        return bad_table("count beyond its end");
    MessageTable table;
    for (size_t index = 0; index < count; ++index) {
        size_t at = header_size + index * entry_size;
        DWORD id = get_u32(blob, at);
        size_t offset = get_u32(blob, at + 4);
        size_t length = get_u32(blob, at + 8);
        if (offset > blob.size() || length > blob.size() - offset)
            return bad_table("text beyond its end");
        // The binary search in find needs ascending ids; <= refuses repeats as well.
        if (!table.m_ids.empty() && id <= table.m_ids.back())
            return bad_table("ids out of order");
        table.m_ids.push_back(id);
        // Offsets are stored instead of views because moving the blob may change the address of
        // its bytes.
        table.m_texts.emplace_back(offset, length);
    }
    table.m_blob = std::move(blob);
    return table;
}

std::optional<std::string_view> MessageTable::find(DWORD id) const {
    auto found = std::lower_bound(m_ids.begin(), m_ids.end(), id);
    if (found == m_ids.end() || *found != id)
        return std::nullopt;
    // The returned view points into m_blob, so it must not outlive the table.
    auto [offset, length] = m_texts[static_cast<size_t>(found - m_ids.begin())];
    return std::string_view(m_blob).substr(offset, length);
}

} // namespace ntsys::kernel
