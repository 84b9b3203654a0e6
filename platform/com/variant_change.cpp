// VariantChangeType: the conversions that calls by name need between numbers, Booleans, texts,
// object references and arrays of them.
#include "com/element_type.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Trims spaces at both ends and requires the rest to be one number: " +12.5 " gives 12.5, while
// "12abc" and a blank text give nothing. std::from_chars ignores the locale, so the decimal
// separator is a point everywhere.
std::optional<double> number_from_text(BSTR text) {
    std::string ascii;
    for (UINT i = 0; i < SysStringLen(text); ++i) {
        if (text[i] >= 0x80)
            return std::nullopt;
        ascii += static_cast<char>(text[i]);
    }
    size_t first = ascii.find_first_not_of(' ');
    size_t last = ascii.find_last_not_of(' ');
    if (first == std::string::npos)
        return std::nullopt;
    const char* begin = ascii.data() + first;
    const char* end = ascii.data() + last + 1;
    // std::from_chars accepts a leading minus but no plus, so the plus is skipped here.
    if (*begin == '+')
        ++begin;
    double value = 0;
    auto [position, error] = std::from_chars(begin, end, value);
    if (error != std::errc() || position != end)
        return std::nullopt;
    return value;
}

// Folds the ASCII letters a to z and compares other characters exactly. The length test at the end
// refuses a longer text that merely begins with the word.
bool text_equals_ignoring_case(BSTR text, const char* word) {
    UINT length = SysStringLen(text);
    UINT i = 0;
    for (; word[i]; ++i) {
        if (i >= length)
            return false;
        char16_t c = text[i] >= u'a' && text[i] <= u'z' ? text[i] - 32 : text[i];
        char w = word[i] >= 'a' && word[i] <= 'z' ? word[i] - 32 : word[i];
        if (c != static_cast<char16_t>(w))
            return false;
    }
    return i == length;
}

// The numeric value of a by-value variant, or nothing when it has none.
std::optional<double> number_of(const VARIANT& v) {
    switch (v.vt) {
    case VT_EMPTY:
        return 0.0;
    case VT_I1:
        // bVal is unsigned, so the cast brings the sign back: byte 0xFF is -1 here but 255 for
        // VT_UI1.
        return static_cast<signed char>(v.bVal);
    case VT_UI1:
        return v.bVal;
    case VT_I2:
    case VT_BOOL:
        // A Boolean shares its storage with iVal, so VARIANT_TRUE comes out as -1, the same number
        // the text "True" gives below.
        return v.iVal;
    case VT_UI2:
        return static_cast<USHORT>(v.iVal);
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
        return v.lVal;
    case VT_UI4:
    case VT_UINT:
        return static_cast<ULONG>(v.lVal);
    case VT_R4:
        return v.fltVal;
    case VT_R8:
    case VT_DATE:
        return v.dblVal;
    case VT_BSTR:
        if (text_equals_ignoring_case(v.bstrVal, "True"))
            return -1.0;
        if (text_equals_ignoring_case(v.bstrVal, "False"))
            return 0.0;
        return number_from_text(v.bstrVal);
    default:
        return std::nullopt;
    }
}

// Rounds half to even, as automation does when a fraction becomes an integer.
HRESULT to_integer(double value, double low, double high, long long& out) {
    // In the default rounding mode 2.5 becomes 2 and 3.5 becomes 4. The range is tested after
    // rounding: for a SHORT 32767.4 fits, but 32767.5 rounds to 32768 and overflows. The test has
    // to precede the cast, which is undefined for a value that long long cannot hold.
    double rounded = std::nearbyint(value);
    if (!std::isfinite(rounded) || rounded < low || rounded > high)
        return DISP_E_OVERFLOW;
    out = static_cast<long long>(rounded);
    return S_OK;
}

BSTR text_of_number(const VARIANT& v, USHORT flags) {
    char buffer[64];
    switch (v.vt) {
    case VT_BOOL:
        if (flags & VARIANT_ALPHABOOL)
            std::snprintf(buffer, sizeof buffer, "%s", v.boolVal ? "True" : "False");
        else
            std::snprintf(buffer, sizeof buffer, "%d", v.boolVal ? -1 : 0);
        break;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
        std::snprintf(buffer, sizeof buffer, "%.15g", v.vt == VT_R4 ? v.fltVal : v.dblVal);
        break;
    case VT_EMPTY:
        buffer[0] = 0;
        break;
    default:
        // The types that arrive here are integers of at most 32 bits, which a double holds
        // exactly. The dereference relies on convert having checked that number_of yields a value.
        std::snprintf(buffer, sizeof buffer, "%.0f", *number_of(v));
        break;
    }
    std::u16string wide(buffer, buffer + std::char_traits<char>::length(buffer));
    return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

// An empty source or a null reference becomes a null reference of the wanted type. Otherwise
// QueryInterface supplies the new reference, which the destination then owns; the source keeps its
// own.
HRESULT to_object(VARIANT& destination, const VARIANT& source, VARTYPE vt) {
    if (source.vt == VT_EMPTY) {
        destination.vt = vt;
        destination.punkVal = nullptr;
        return S_OK;
    }
    if (source.vt != VT_UNKNOWN && source.vt != VT_DISPATCH)
        return DISP_E_TYPEMISMATCH;
    if (!source.punkVal) {
        destination.vt = vt;
        destination.punkVal = nullptr;
        return S_OK;
    }
    void* object = nullptr;
    HRESULT hr = source.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &object);
    if (FAILED(hr))
        return DISP_E_TYPEMISMATCH;
    destination.vt = vt;
    destination.punkVal = static_cast<IUnknown*>(object);
    return S_OK;
}

// Stores a number as the numeric type, rounding and range-checking integers.
HRESULT to_number_type(VARIANT& destination, double number, VARTYPE vt) {
    long long integer = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_R8:
        destination.dblVal = number;
        break;
    case VT_R4:
        destination.fltVal = static_cast<float>(number);
        break;
    case VT_BOOL:
        // There is no rounding for Booleans, so 0.5 is true.
        destination.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_I2:
        hr = to_integer(number, -32768, 32767, integer);
        destination.iVal = static_cast<SHORT>(integer);
        break;
    case VT_I4:
    case VT_INT:
        hr = to_integer(number, -2147483648.0, 2147483647.0, integer);
        destination.lVal = static_cast<LONG>(integer);
        break;
    case VT_UI1:
        hr = to_integer(number, 0, 255, integer);
        destination.bVal = static_cast<BYTE>(integer);
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    // The type is set after the value has passed. On overflow the destination remains VT_EMPTY and
    // can be cleared without effect.
    if (SUCCEEDED(hr))
        destination.vt = vt;
    return hr;
}

// Declared ahead because convert and to_array call each other: the elements of an array go through
// convert one by one.
HRESULT to_array(VARIANT& destination, const VARIANT& source, USHORT flags, VARTYPE vt);

// Converts a by-value variant into an empty destination.
HRESULT convert(VARIANT& destination, const VARIANT& source, USHORT flags, VARTYPE vt) {
    // The order of the tests matters. Equal types, arrays included, are copied first; a VT_VARIANT
    // target, which to_array asks for when filling an array of variants, also takes the value
    // unchanged. Only then are differing arrays taken apart.
    if (source.vt == vt || vt == VT_VARIANT)
        return VariantCopy(&destination, &source);
    if (vt & VT_ARRAY)
        return to_array(destination, source, flags, vt);
    // The target is known not to be an array by now, and an array has no single value to offer it.
    if (source.vt & VT_ARRAY)
        return DISP_E_TYPEMISMATCH;
    if (vt == VT_EMPTY)
        return S_OK;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH)
        return to_object(destination, source, vt);
    if (vt == VT_BSTR) {
        if (!number_of(source))
            return DISP_E_TYPEMISMATCH;
        destination.bstrVal = text_of_number(source, flags);
        destination.vt = VT_BSTR;
        return destination.bstrVal ? S_OK : E_OUTOFMEMORY;
    }
    std::optional<double> number = number_of(source);
    if (!number)
        return DISP_E_TYPEMISMATCH;
    return to_number_type(destination, *number, vt);
}

// Puts one element of the source array into a variant, by value.
HRESULT element_as_variant(VARTYPE vt, void* element, VARIANT& out) {
    VariantInit(&out);
    if (vt == VT_VARIANT)
        return VariantCopyInd(&out, static_cast<VARIANT*>(element));
    // Wrapping the element's address as a reference lets VariantCopyInd make the deep copy, so out
    // owns its value and the source array keeps its own.
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = vt | VT_BYREF;
    reference.byref = element;
    return VariantCopyInd(&out, &reference);
}

HRESULT store_element(SAFEARRAY* target, VARTYPE target_vt, LONG* index, VARIANT& converted) {
    // SafeArrayPutElement stores a copy, so the caller still owns converted and has to clear it.
    // In the other branch the bytes move and converted is emptied without freeing.
    if (target_vt == VT_VARIANT)
        return SafeArrayPutElement(target, index, &converted);
    void* slot = nullptr;
    if (HRESULT hr = SafeArrayPtrOfIndex(target, index, &slot); FAILED(hr))
        return hr;
    // The converted value's storage moves into the array; the variant gives it up.
    std::memcpy(slot, &converted.lVal, ntsys::com::element_size(target_vt));
    VariantInit(&converted);
    return S_OK;
}

// Converts a one-dimensional array into a new one with the same lower bound. A null array becomes
// a null array of the new type. If one element fails, the new array is destroyed with what it
// holds and the destination is not touched.
HRESULT to_array(VARIANT& destination, const VARIANT& source, USHORT flags, VARTYPE vt) {
    if (!(source.vt & VT_ARRAY))
        return DISP_E_TYPEMISMATCH;
    SAFEARRAY* from = source.parray;
    VARTYPE from_vt = source.vt & VT_TYPEMASK;
    VARTYPE to_vt = vt & VT_TYPEMASK;
    if (!from) {
        destination.vt = vt;
        destination.parray = nullptr;
        return S_OK;
    }
    if (from->cDims != 1)
        return DISP_E_TYPEMISMATCH;
    // These starting values describe an empty range, so the loop would not run if the bounds could
    // not be read.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(from, 1, &lower);
    SafeArrayGetUBound(from, 1, &upper);
    SAFEARRAY* to = SafeArrayCreateVector(to_vt, lower, from->rgsabound[0].cElements);
    if (!to)
        return DISP_E_BADVARTYPE;
    for (LONG i = lower; from->pvData && i <= upper; ++i) {
        void* element = nullptr;
        VARIANT value, converted;
        VariantInit(&value);
        VariantInit(&converted);
        HRESULT hr = SafeArrayPtrOfIndex(from, &i, &element);
        if (SUCCEEDED(hr))
            hr = element_as_variant(from_vt, element, value);
        if (SUCCEEDED(hr))
            hr = convert(converted, value, flags, to_vt);
        VariantClear(&value);
        if (SUCCEEDED(hr))
            hr = store_element(to, to_vt, &i, converted);
        // After a move this does nothing; after a copy into a variant array or a failure it frees
        // what converted still owns.
        VariantClear(&converted);
        if (FAILED(hr)) {
            SafeArrayDestroy(to);
            return hr;
        }
    }
    destination.vt = vt;
    destination.parray = to;
    return S_OK;
}

} // namespace

extern "C" HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                                     VARTYPE vt) {
    if (!pvargDest || !pvarSrc)
        return E_INVALIDARG;
    if (vt & VT_BYREF)
        return DISP_E_BADVARTYPE;
    VARIANT source;
    VariantInit(&source);
    // Working on an own copy resolves references first and lets pvargDest and pvarSrc be the same
    // variant.
    if (HRESULT hr = VariantCopyInd(&source, pvarSrc); FAILED(hr))
        return hr;
    VARIANT result;
    VariantInit(&result);
    HRESULT hr = convert(result, source, wFlags, vt);
    VariantClear(&source);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // The old value is freed after the conversion has succeeded, so a failure leaves it in place.
    // The assignment then hands over what result owns, which is why result is not cleared.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}
