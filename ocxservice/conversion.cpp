#include "conversion.h"

#include "api_error_text.h"

#include <ntsys/com_ptr.h>
#include <ntsys/text.h>

Fault FaultOf(HRESULT hr) {
    return {static_cast<LONG>(hr), GetAPIErrorText(static_cast<LONG>(hr))};
}

namespace {

HRESULT ChangeText(const std::u16string& text, VARTYPE type, ntsys::Variant& result) {
    ntsys::Variant source = ntsys::Variant::from_text(text);
    return VariantChangeType(result.put(), source.get(), 0, type);
}

} // namespace

std::optional<Fault> ToLong(const std::u16string& text, LONG& value) {
    ntsys::Variant number;
    if (HRESULT hr = ChangeText(text, VT_I4, number); FAILED(hr))
        return FaultOf(hr);
    value = number->lVal;
    return std::nullopt;
}

bool IsNumeric(const std::u16string& text) {
    ntsys::Variant number;
    // Tries a double, so 99999999999 counts as numeric here although ToLong faults on it with an
    // overflow.
    return SUCCEEDED(ChangeText(text, VT_R8, number));
}
