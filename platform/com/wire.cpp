#include "com/wire.h"

#include "com/element_type.h"

#include <cstring>
#include <memory>
#include <vector>

namespace ntsys::com::wire {

namespace {

// Arrays inside variants inside arrays: deeper nesting than NTSYS_MAX_ARRAY_NESTING is refused,
// so a peer's bytes cannot drive the reader's recursion past its stack.
constexpr std::uint16_t max_dimensions = 8;

// value_size gives 0 for VT_VARIANT, yet arrays of variants do cross, because each element then
// carries its own type.
bool crosses_as_array_element(VARTYPE vt) {
    return vt == VT_VARIANT || value_size(vt) > 0;
}

size_t element_count(const SAFEARRAY& array) {
    size_t count = 1;
    for (USHORT d = 0; d < array.cDims; ++d)
        count *= array.rgsabound[d].cElements;
    return count;
}

} // namespace

size_t value_size(VARTYPE vt) {
    // Objects and nested variants do not cross as plain values.
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN || vt == VT_VARIANT)
        return 0;
    return element_size(vt);
}

// The length counts UTF-16 units, not bytes, and no terminator follows: "ab" is written as the
// number 2 and four bytes.
void Writer::text(std::u16string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    put(value.data(), value.size() * sizeof(char16_t));
}

void Writer::bytes(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    put(value.data(), value.size());
}

// After a failure the bytes appended so far stay in the writer, so its data is then incomplete.
HRESULT Writer::variant(const VARIANT& value) {
    VARTYPE vt = value.vt & ~VT_BYREF;
    const void* where = (value.vt & VT_BYREF) ? value.byref : &value.lVal;
    if ((value.vt & VT_BYREF) && !where)
        return E_INVALIDARG;
    if (vt == VT_VARIANT) {
        const auto& inner = *static_cast<const VARIANT*>(where);
        if (!(value.vt & VT_BYREF) || (inner.vt & VT_BYREF))
            return DISP_E_BADVARTYPE;
        return variant(inner);
    }
    u16(vt);
    return element(vt, where, 0);
}

HRESULT Writer::element(VARTYPE vt, const void* value, int depth) {
    if (vt & VT_ARRAY) {
        if (depth >= NTSYS_MAX_ARRAY_NESTING)
            return DISP_E_BADVARTYPE;
        return array(*static_cast<SAFEARRAY* const*>(value), vt & VT_TYPEMASK, depth + 1);
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return S_OK;
    case VT_BSTR: {
        BSTR bstr = *static_cast<const BSTR*>(value);
        text(bstr ? std::u16string_view(bstr, SysStringLen(bstr)) : std::u16string_view());
        return S_OK;
    }
    case VT_VARIANT: {
        // A variant holds a value or an array, never a bare variant.
        const auto& inner = *static_cast<const VARIANT*>(value);
        if ((inner.vt & VT_BYREF) || inner.vt == VT_VARIANT)
            return DISP_E_BADVARTYPE;
        u16(inner.vt);
        return element(inner.vt, &inner.lVal, depth);
    }
    default:
        if (value_size(vt) == 0)
            return DISP_E_BADVARTYPE;
        put(value, value_size(vt));
        return S_OK;
    }
}

HRESULT Writer::array(const SAFEARRAY* array, VARTYPE vt, int depth) {
    if (!crosses_as_array_element(vt))
        return DISP_E_BADVARTYPE;
    if (!array) {
        // Zero dimensions stand for a null array. This is unambiguous because an actual array
        // without dimensions is refused below.
        u16(0);
        return S_OK;
    }
    if (array->cDims == 0 || array->cDims > max_dimensions)
        return DISP_E_BADVARTYPE;
    u16(array->cDims);
    // The leftmost dimension first, as SafeArrayCreate takes them.
    for (USHORT d = array->cDims; d-- > 0;) {
        u32(array->rgsabound[d].cElements);
        i32(array->rgsabound[d].lLbound);
    }
    size_t count = element_count(*array);
    const char* data = static_cast<const char*>(array->pvData);
    for (size_t i = 0; i < count; ++i) {
        if (HRESULT hr = element(vt, data + i * array->cbElements, depth); FAILED(hr))
            return hr;
    }
    return S_OK;
}

bool Reader::get(void* value, size_t size) {
    if (m_data.size() < size)
        return false;
    std::memcpy(value, m_data.data(), size);
    m_data.remove_prefix(size);
    return true;
}

bool Reader::text(std::u16string& value) {
    std::uint32_t length = 0;
    // Dividing what is left avoids an overflow in the product, and testing before the resize keeps
    // a false length from causing a huge allocation. With 5 bytes left, a length of 3 is refused.
    if (!u32(length) || m_data.size() / sizeof(char16_t) < length)
        return false;
    value.resize(length);
    return get(value.data(), length * sizeof(char16_t));
}

bool Reader::bytes(std::string& value) {
    std::uint32_t length = 0;
    if (!u32(length) || m_data.size() < length)
        return false;
    value.assign(m_data.substr(0, length));
    m_data.remove_prefix(length);
    return true;
}

bool Reader::variant(VARIANT& value) {
    VariantInit(&value);
    std::uint16_t vt = 0;
    if (!u16(vt) || (vt & VT_BYREF) || vt == VT_VARIANT)
        return false;
    VARIANT read;
    VariantInit(&read);
    if (!element(vt, &read.lVal, 0))
        return false;
    read.vt = vt;
    value = read;
    return true;
}

bool Reader::element(VARTYPE vt, void* value, int depth) {
    if (vt & VT_ARRAY) {
        if ((vt & ~(VT_ARRAY | VT_TYPEMASK)) || depth >= NTSYS_MAX_ARRAY_NESTING)
            return false;
        return array(vt & VT_TYPEMASK, *static_cast<SAFEARRAY**>(value), depth + 1);
    }
    switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
        return true;
    case VT_BSTR: {
        std::u16string content;
        if (!text(content))
            return false;
        BSTR bstr = SysAllocStringLen(content.data(), static_cast<UINT>(content.size()));
        *static_cast<BSTR*>(value) = bstr;
        return bstr != nullptr;
    }
    case VT_VARIANT: {
        auto& inner = *static_cast<VARIANT*>(value);
        std::uint16_t inner_vt = 0;
        if (!u16(inner_vt) || (inner_vt & VT_BYREF) || inner_vt == VT_VARIANT ||
            !element(inner_vt, &inner.lVal, depth))
            return false;
        inner.vt = inner_vt;
        return true;
    }
    default:
        return value_size(vt) > 0 && get(value, value_size(vt));
    }
}

bool Reader::array(VARTYPE vt, SAFEARRAY*& out, int depth) {
    out = nullptr;
    std::uint16_t dimensions = 0;
    if (!crosses_as_array_element(vt) || !u16(dimensions) || dimensions > max_dimensions)
        return false;
    if (dimensions == 0)
        return true;
    std::vector<SAFEARRAYBOUND> bounds(dimensions);
    std::uint64_t count = 1;
    for (auto& bound : bounds) {
        if (!u32(bound.cElements) || !i32(bound.lLbound))
            return false;
        count *= bound.cElements;
        // Every element takes at least one byte of what is left, so a count beyond that is a lie.
        if (count > m_data.size() + 1)
            return false;
    }
    // The guard destroys the array with the elements read so far if a later one fails; release
    // below passes it to the caller.
    std::unique_ptr<SAFEARRAY, decltype(&SafeArrayDestroy)> array(
        SafeArrayCreate(vt, dimensions, bounds.data()), &SafeArrayDestroy);
    if (!array)
        return false;
    char* data = static_cast<char*>(array->pvData);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (!element(vt, data + i * array->cbElements, depth))
            return false;
    }
    out = array.release();
    return true;
}

} // namespace ntsys::com::wire
