#include "daemon/parse_cost.h"

#include <cstdint>

namespace ntsys::daemon {

namespace {

// No message parses deeper than the parser's own limit of nesting.
constexpr int max_depth = 100;

enum WireType { Varint = 0, Fixed64 = 1, Delimited = 2, StartGroup = 3, EndGroup = 4, Fixed32 = 5 };

class Reader {
  public:
    explicit Reader(std::string_view bytes) : m_at(bytes.data()), m_end(bytes.data() + bytes.size()) {}
    bool done() const { return m_at == m_end; }
    bool varint(std::uint64_t& value) {
        value = 0;
        for (int shift = 0; shift < 64 && m_at < m_end; shift += 7) {
            auto byte = static_cast<unsigned char>(*m_at++);
            value |= std::uint64_t(byte & 0x7F) << shift;
            if ((byte & 0x80) == 0)
                return true;
        }
        return false;
    }
    bool take(std::uint64_t size, std::string_view& part) {
        if (size > std::uint64_t(m_end - m_at))
            return false;
        part = std::string_view(m_at, size);
        m_at += size;
        return true;
    }
    bool skip(std::uint64_t size) {
        std::string_view unused;
        return take(size, unused);
    }

  private:
    const char* m_at;
    const char* m_end;
};

bool count_fields(std::string_view bytes, int depth, size_t& fields);

// One field after its tag; `inside_group` fields are kept as raw bytes, never parsed into
// elements, so they are skipped uncounted. False when it is malformed.
bool field(Reader& reader, std::uint64_t tag, int depth, size_t& fields, bool inside_group);

// Skips a group up to its end tag, which must have its number.
bool skip_group(Reader& reader, std::uint64_t number, int depth) {
    if (depth >= max_depth)
        return false;
    size_t unused = 0;
    while (!reader.done()) {
        std::uint64_t tag = 0;
        if (!reader.varint(tag) || tag > UINT32_MAX || (tag >> 3) == 0)
            return false;
        if ((tag & 7) == EndGroup)
            return (tag >> 3) == number;
        if (!field(reader, tag, depth + 1, unused, true))
            return false;
    }
    return false;
}

bool field(Reader& reader, std::uint64_t tag, int depth, size_t& fields, bool inside_group) {
    std::uint64_t value = 0;
    switch (tag & 7) {
    case Varint:
        return reader.varint(value);
    case Fixed64:
        return reader.skip(8);
    case Fixed32:
        return reader.skip(4);
    case Delimited: {
        std::string_view payload;
        if (!reader.varint(value) || !reader.take(value, payload))
            return false;
        if (!inside_group) {
            ++fields;
            size_t inner = 0;
            if (depth + 1 < max_depth && count_fields(payload, depth + 1, inner))
                fields += inner;
        }
        return true;
    }
    case StartGroup:
        return skip_group(reader, tag >> 3, depth);
    default:
        return false;
    }
}

// Counts the length-delimited fields of the bytes read as a message, and of those fields' bytes
// that read as messages in turn; false (counting nothing) when the bytes are no message.
bool count_fields(std::string_view bytes, int depth, size_t& fields) {
    Reader reader(bytes);
    size_t here = 0;
    while (!reader.done()) {
        std::uint64_t tag = 0;
        if (!reader.varint(tag) || tag > UINT32_MAX || (tag >> 3) == 0)
            return false;
        if (!field(reader, tag, depth, here, false))
            return false;
    }
    fields += here;
    return true;
}

} // namespace

size_t parse_overhead(std::string_view frame) {
    size_t fields = 0;
    return count_fields(frame, 0, fields) ? fields * parsed_element_cost : 0;
}

} // namespace ntsys::daemon
