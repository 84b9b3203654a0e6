#include "argument_value.h"

#include <ntsys/text.h>

#include <charconv>
#include <cstdio>
#include <vector>

namespace automate {

namespace {

std::optional<ntsys::Variant> parse_number(const std::string& text) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    long long whole = 0;
    // The number must use up the whole text, so "12abc" is not one. A whole number too large for
    // long long fails here and is tried as a double below.
    if (auto [position, error] = std::from_chars(begin, end, whole);
        error == std::errc() && position == end) {
        // 2147483647 stays an integer, 2147483648 becomes a double.
        if (whole >= INT32_MIN && whole <= INT32_MAX)
            return ntsys::Variant::from_i4(static_cast<LONG>(whole));
        return ntsys::Variant::from_r8(static_cast<double>(whole));
    }
    double real = 0;
    if (auto [position, error] = std::from_chars(begin, end, real); error == std::errc() && position == end)
        return ntsys::Variant::from_r8(real);
    return std::nullopt;
}

// Splits "a,b,[c,d],'e,f'" at the commas outside nested brackets and single quotes.
std::optional<std::vector<std::string>> split_elements(const std::string& inside) {
    std::vector<std::string> parts;
    // "[]" is an array without elements. Without this check it would hold one empty text.
    if (inside.empty())
        return parts;
    int depth = 0;
    bool quoted = false;
    std::string current;
    for (char c : inside) {
        if (c == ',' && depth == 0 && !quoted) {
            parts.push_back(current);
            current.clear();
            continue;
        }
        // Quotes stay in the part, because parse_value needs them to see that the element is text.
        // Brackets between them do not change the depth.
        if (c == '\'')
            quoted = !quoted;
        else if (!quoted)
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        // A closing bracket without an opening one, as in "[a],b]".
        if (depth < 0)
            return std::nullopt;
        current += c;
    }
    if (depth != 0 || quoted)
        return std::nullopt;
    parts.push_back(current);
    return parts;
}

std::optional<ntsys::Variant> parse_at(const std::string& text, int depth, std::string* problem);

std::optional<ntsys::Variant> parse_array(const std::string& text, int depth, std::string* problem) {
    // Each level is parsed by a call of its own: the depth is bounded before the stack is.
    if (depth >= NTSYS_MAX_ARRAY_NESTING) {
        if (problem)
            *problem = "arrays nest more than " + std::to_string(NTSYS_MAX_ARRAY_NESTING) + " deep";
        return std::nullopt;
    }
    auto parts = split_elements(text.substr(1, text.size() - 2));
    if (!parts) {
        if (problem)
            *problem = "an array or a quote in it is not closed";
        return std::nullopt;
    }
    SAFEARRAY* array = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(parts->size()));
    if (!array)
        return std::nullopt;
    ntsys::Variant result;
    result->vt = VT_ARRAY | VT_VARIANT;
    result->parray = array;
    for (LONG i = 0; i < static_cast<LONG>(parts->size()); ++i) {
        auto element = parse_at((*parts)[i], depth + 1, problem);
        if (!element || FAILED(SafeArrayPutElement(array, &i, element->get())))
            return std::nullopt;
    }
    return result;
}

std::string format_array(SAFEARRAY* array) {
    std::string text = "[";
    // These bounds make the loop run zero times, so a null array or one with several dimensions
    // prints as "[]".
    LONG lower = 0, upper = -1;
    if (array && SafeArrayGetDim(array) == 1) {
        SafeArrayGetLBound(array, 1, &lower);
        SafeArrayGetUBound(array, 1, &upper);
    }
    VARTYPE type = VT_EMPTY;
    SafeArrayGetVartype(array, &type);
    for (LONG i = lower; i <= upper; ++i) {
        void* element = nullptr;
        if (FAILED(SafeArrayPtrOfIndex(array, &i, &element)))
            break;
        ntsys::Variant reference;
        // The element is wrapped as a reference of its own type and then copied out, so arrays of
        // variants and arrays of plain values take the same path.
        reference->vt = type == VT_VARIANT ? VT_BYREF | VT_VARIANT : VT_BYREF | type;
        reference->byref = element;
        ntsys::Variant value;
        VariantCopyInd(value.get(), reference.get());
        text += (i == lower ? "" : ",") + format_value(*value.get());
    }
    return text + "]";
}

std::optional<ntsys::Variant> parse_at(const std::string& text, int depth, std::string* problem) {
    if (text.size() >= 2 && text.front() == '\'' && text.back() == '\'')
        return ntsys::Variant::from_text(ntsys::to_utf16(text.substr(1, text.size() - 2)));
    if (text == "true" || text == "false")
        return ntsys::Variant::from_bool(text == "true");
    if (!text.empty() && text.front() == '[') {
        if (text.back() != ']') {
            if (problem)
                *problem = "an array is not closed";
            return std::nullopt;
        }
        return parse_array(text, depth, problem);
    }
    if (auto number = parse_number(text))
        return number;
    return ntsys::Variant::from_text(ntsys::to_utf16(text));
}

} // namespace

std::optional<ntsys::Variant> parse_value(const std::string& text, std::string* problem) {
    return parse_at(text, 0, problem);
}

std::string format_value(const VARIANT& value) {
    // The array flag is combined with the element type, so such a value would match none of the
    // cases below.
    if (value.vt & VT_ARRAY)
        return format_array(value.parray);
    switch (value.vt) {
    case VT_EMPTY:
        return "(empty)";
    case VT_BSTR:
        return ntsys::to_utf8(
            std::u16string_view(value.bstrVal ? value.bstrVal : u"", SysStringLen(value.bstrVal)));
    case VT_BOOL:
        return value.boolVal ? "true" : "false";
    case VT_DISPATCH:
    case VT_UNKNOWN:
        return value.punkVal ? "(object)" : "(nothing)";
    default: {
        ntsys::Variant text;
        // Other types are converted to a string, which the second call prints through the VT_BSTR
        // case.
        if (FAILED(VariantChangeType(text.get(), &value, 0, VT_BSTR)))
            return "(value of type " + std::to_string(value.vt) + ")";
        return format_value(*text.get());
    }
    }
}

} // namespace automate
