/*
 * Trims spaces, and only spaces, from both ends of a text, and writes numbers as UTF-16 decimals.
 */
#include "basic_text.h"

#include <ntsys/text.h>

std::u16string Trim(const std::u16string& text) {
    size_t first = text.find_first_not_of(u' ');
    if (first == std::u16string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

std::u16string DecimalText(LONG number) {
    return ntsys::to_utf16(std::to_string(number));
}
