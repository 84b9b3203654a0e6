// Parsing and formatting of GUIDs.
#include "com/guid_text.h"

#include <cstdio>
#include <cstdlib>

namespace ntsys::com {

namespace {

int hex_value(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Reads `digits` hexadecimal digits at `position`; false when any of them is not one.
bool read_hex(std::u16string_view text, size_t position, int digits, unsigned long long& out) {
    out = 0;
    for (int i = 0; i < digits; ++i) {
        // Nothing here checks the text's length, so the caller has to make sure the positions
        // exist.
        int value = hex_value(text[position + i]);
        if (value < 0)
            return false;
        // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 1 << 4 | 15 = 31.
        out = out << 4 | static_cast<unsigned>(value);
    }
    return true;
}

} // namespace

std::string guid_to_text(REFGUID guid) {
    // CHARS_IN_GUID counts the terminator: 38 visible characters and the zero.
    char buffer[CHARS_IN_GUID];
    std::snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1,
                  guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3],
                  guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    return buffer;
}

std::optional<GUID> guid_from_text(std::u16string_view text) {
    // Positions of the groups inside "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
    if (text.size() != CHARS_IN_GUID - 1 || text[0] != u'{' || text[37] != u'}')
        return std::nullopt;
    // The length check above makes these fixed positions and the reads below valid. The dashes at
    // 9, 14 and 19 put the next groups at 10, 15 and 20.
    for (size_t dash : {9, 14, 19, 24}) {
        if (text[dash] != u'-')
            return std::nullopt;
    }
    GUID guid{};
    unsigned long long value = 0;
    if (!read_hex(text, 1, 8, value))
        return std::nullopt;
    guid.Data1 = static_cast<DWORD>(value);
    if (!read_hex(text, 10, 4, value))
        return std::nullopt;
    guid.Data2 = static_cast<WORD>(value);
    if (!read_hex(text, 15, 4, value))
        return std::nullopt;
    guid.Data3 = static_cast<WORD>(value);
    // The last eight bytes are read one by one in text order; the step from 22 to 25 skips the
    // dash at 24.
    static constexpr size_t byte_positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!read_hex(text, byte_positions[i], 2, value))
            return std::nullopt;
        guid.Data4[i] = static_cast<BYTE>(value);
    }
    return guid;
}

std::optional<GUID> guid_from_text(std::string_view text) {
    std::u16string wide(text.begin(), text.end());
    // Non-ASCII bytes are refused, because widening one char at a time does not decode them.
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return std::nullopt;
    }
    return guid_from_text(std::u16string_view(wide));
}

} // namespace ntsys::com

using ntsys::com::guid_from_text;
using ntsys::com::guid_to_text;

extern "C" {

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid)
        return E_INVALIDARG;
    // Null text counts as the null GUID and succeeds, unlike empty text, which fails the length
    // check.
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    auto guid = guid_from_text(std::u16string_view(lpsz));
    if (!guid)
        return CO_E_CLASSSTRING;
    *pclsid = *guid;
    return S_OK;
}

// Differs from CLSIDFromString only in the code for malformed text; null text still gives
// GUID_NULL and S_OK.
HRESULT IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    HRESULT hr = CLSIDFromString(lpsz, lpiid);
    return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // A buffer that is too short is left untouched and gives 0; otherwise the result counts the
    // terminator, so it is 39.
    if (!lpsz || cchMax < CHARS_IN_GUID)
        return 0;
    std::string text = guid_to_text(rguid);
    for (size_t i = 0; i < text.size(); ++i)
        lpsz[i] = static_cast<OLECHAR>(text[i]);
    lpsz[text.size()] = 0;
    return CHARS_IN_GUID;
}

// On success the caller owns the text and frees it with CoTaskMemFree. When memory runs out,
// *lplpsz is null.
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (!lplpsz)
        return E_INVALIDARG;
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc(CHARS_IN_GUID * sizeof(OLECHAR)));
    if (!*lplpsz)
        return E_OUTOFMEMORY;
    StringFromGUID2(rclsid, *lplpsz, CHARS_IN_GUID);
    return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    // malloc(0) may return null, so a zero request takes one byte and null is left to mean
    // failure.
    return std::malloc(cb ? cb : 1);
}
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    return std::realloc(pv, cb ? cb : 1);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}
}
