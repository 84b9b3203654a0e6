// The byte form of what crosses a rendezvous socket: numbers little-endian, texts as UTF-16 with
// their length, variants as their type and value. Readers check every length against what is left.
#pragma once

#include <ntsys/oleauto.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ntsys::com::wire {

class Writer {
  public:
    void u8(std::uint8_t value) { put(&value, 1); }
    void u16(std::uint16_t value) { put(&value, 2); }
    void u32(std::uint32_t value) { put(&value, 4); }
    void i32(std::int32_t value) { put(&value, 4); }
    void guid(const GUID& value) { put(&value, sizeof(GUID)); }
    void text(std::u16string_view value);
    void bytes(std::string_view value);
    // Writes the value a variant holds, through its reference when it has one; DISP_E_BADVARTYPE for
    // values that cannot leave the process (objects, records).
    HRESULT variant(const VARIANT& value);

    const std::string& data() const { return m_data; }
    std::string take() { return std::move(m_data); }

  private:
    void put(const void* value, size_t size) { m_data.append(static_cast<const char*>(value), size); }
    HRESULT element(VARTYPE vt, const void* value, int depth);
    HRESULT array(const SAFEARRAY* array, VARTYPE vt, int depth);

    std::string m_data; // The bytes written so far.
};

class Reader {
  public:
    explicit Reader(std::string_view data) : m_data(data) {}

    bool u8(std::uint8_t& value) { return get(&value, 1); }
    bool u16(std::uint16_t& value) { return get(&value, 2); }
    bool u32(std::uint32_t& value) { return get(&value, 4); }
    bool i32(std::int32_t& value) { return get(&value, 4); }
    bool guid(GUID& value) { return get(&value, sizeof(GUID)); }
    bool text(std::u16string& value);
    bool bytes(std::string& value);
    // Reads a value into an empty variant, which then owns its text or array.
    bool variant(VARIANT& value);
    bool at_end() const { return m_data.empty(); }

  private:
    bool get(void* value, size_t size);
    bool element(VARTYPE vt, void* value, int depth);
    bool array(VARTYPE vt, SAFEARRAY*& array, int depth);

    std::string_view m_data; // What is left to read.
};

// The size of the value part of a variant of this type, or 0 for types that do not cross.
size_t value_size(VARTYPE vt);

} // namespace ntsys::com::wire
