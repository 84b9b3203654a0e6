#include "basFormatMsg.h"

#include <ntsys/com_ptr.h>

namespace {

// A bound that cannot be read, as of an array without storage, counts as 0.
LONG bound_or_zero(HRESULT (*read)(SAFEARRAY*, UINT, LONG*), SAFEARRAY* array) {
    LONG bound = 0;
    if (!array || FAILED(read(array, 1, &bound)))
        return 0;
    return bound;
}

// The element's text; nothing when the array cannot be read with one index.
std::optional<std::u16string> element_text(SAFEARRAY* array, LONG index) {
    VARTYPE type = VT_EMPTY;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)))
        return std::nullopt;
    if (type == VT_BSTR) {
        ntsys::Bstr text;
        if (FAILED(SafeArrayGetElement(array, &index, text.put())))
            return std::nullopt;
        return text.str();
    }
    ntsys::Variant element, text;
    if (type != VT_VARIANT || FAILED(SafeArrayGetElement(array, &index, element.put())) ||
        FAILED(VariantChangeType(text.put(), element.get(), VARIANT_ALPHABOOL, VT_BSTR)))
        return std::nullopt;
    return std::u16string(text->bstrVal, SysStringLen(text->bstrVal));
}

} // namespace

std::optional<LONG> LoadEventStrings(SAFEARRAY* array, InsertionStrings& record) {
    LONG lower = bound_or_zero(SafeArrayGetLBound, array);
    LONG upper = bound_or_zero(SafeArrayGetUBound, array);
    if (lower < 0 || lower > upper)
        return 0;
    // Filled aside, so that a failed read leaves the record as it was.
    InsertionStrings updated = record;
    LONG visited = 0;
    for (long long index = lower; index <= upper; ++index) {
        auto text = element_text(array, static_cast<LONG>(index));
        if (!text)
            return std::nullopt;
        if (static_cast<size_t>(visited) < InsertionStrings::slot_count)
            updated.slots[visited] = std::move(*text);
        ++visited;
    }
    record = std::move(updated);
    return visited;
}
