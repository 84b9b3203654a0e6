// Fills a caller's buffer the way the API's records need it: fixed records from the front, their
// texts from the back, each text's pointer aimed into the same buffer.
#pragma once

#include <ntsys/types.h>

#include <cstring>
#include <string>

namespace ntsys::scm {

class BufferPacker {
  public:
    BufferPacker(void* buffer, DWORD size) : m_buffer(static_cast<char*>(buffer)), m_front(0), m_back(size) {}

    // Whether a record and texts of these total bytes (terminators included) still fit.
    bool fits(size_t record_size, size_t text_bytes) const {
        return m_buffer && m_front + record_size + text_bytes <= m_back;
    }
    template <typename Record> void put_record(const Record& record) {
        std::memcpy(m_buffer + m_front, &record, sizeof(Record));
        m_front += sizeof(Record);
    }
    // Copies the bytes (which hold their own terminators) and gives where they went.
    char* put_text(const std::string& bytes) { return put_bytes(bytes.data(), bytes.size()); }
    // Copies a text with its terminating zero.
    char* put_terminated(const std::string& text) { return put_bytes(text.c_str(), text.size() + 1); }

  private:
    char* put_bytes(const char* bytes, size_t size) {
        m_back -= size;
        std::memcpy(m_buffer + m_back, bytes, size);
        return m_buffer + m_back;
    }

    char* m_buffer; // The caller's buffer.
    size_t m_front; // Bytes of records written.
    size_t m_back;  // Offset of the lowest text written.
};

// A text with its terminating zero, as it is stored in the buffer.
inline std::string with_terminator(const std::string& text) {
    return text + '\0';
}

} // namespace ntsys::scm
