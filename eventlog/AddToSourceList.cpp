/*
 * Adds a name to a zero-separated list held in one string, comparing it with each entry before
 * touching the end.
 */
#include "AddToSourceList.h"

#include "property_values.h"

#include <string_view>

namespace {

// Folds a to z only; other letters, such as é and É, stay different.
char16_t folded(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
}

bool same_name(std::u16string_view a, std::u16string_view b) {
    a = trimmed(a);
    b = trimmed(b);
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (folded(a[i]) != folded(b[i]))
            return false;
    }
    return true;
}

} // namespace

bool AddToSourceList(std::u16string& list, const std::u16string& name) {
    size_t position = 0;
    for (size_t zero; (zero = list.find(u'\0', position)) != std::u16string::npos; position = zero + 1) {
        if (same_name(std::u16string_view(list).substr(position, zero - position), name))
            return false;
    }
    // The list loses its closing zero and gains the name with two.
    if (!list.empty())
        list.pop_back();
    // Adding B to "A\0\0" gives "A\0B\0\0"; an empty list becomes "B\0\0".
    list += name;
    list.push_back(u'\0');
    list.push_back(u'\0');
    return true;
}
