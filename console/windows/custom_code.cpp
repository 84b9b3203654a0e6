/*
 * Turns typed text into an acceptable custom code, returning replacement text without changing the
 * caller's.
 */
#include "custom_code.h"

#include "variant.h"

namespace helmdesk {

std::u16string custom_text_after_edit(const std::u16string& text) {
    return number_from_text(text) ? text : u"128";
}

std::optional<std::int32_t> custom_code_of(const std::u16string& text) {
    return Variant(text).to_long();
}

std::u16string custom_text_after_leaving(const std::u16string& text) {
    std::u16string result = text;
    auto low = custom_code_of(result);
    if (!low || *low < 128)
        result = u"128";
    // Read again, since the text may now be "128"; "300" passes the first check and becomes "255"
    // here.
    auto high = custom_code_of(result);
    if (!high || *high > 255)
        result = u"255";
    return result;
}

} // namespace helmdesk
