// How both classes take texts in, trim them, and hand property values out.
#pragma once

#include <ntsys/oleauto.h>

#include <string>
#include <string_view>

// A null BSTR is the empty text.
inline std::u16string text_of(BSTR text) {
    return std::u16string(text ? text : u"", SysStringLen(text));
}

inline HRESULT hand_out(const std::u16string& text, BSTR* result) {
    if (!result)
        return E_POINTER;
    *result = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *result ? S_OK : E_OUTOFMEMORY;
}

inline HRESULT hand_out(LONG value, LONG* result) {
    if (!result)
        return E_POINTER;
    *result = value;
    return S_OK;
}

// Without leading and trailing spaces (only spaces: names and folders are compared so).
inline std::u16string_view trimmed(std::u16string_view text) {
    size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}
