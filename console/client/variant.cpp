/*
 * Stores variants in arrays with per-dimension bounds and converts single variants between
 * numbers, Booleans and text. Element access goes through offset_of, which turns the indices into
 * one position in a flat vector or refuses them. Most conversions meet in to_long: to_bool and
 * to_double fall back on it for the kinds they do not handle themselves, and texts pass through
 * number_from_text and then round_to_long. A value that cannot be converted travels back as
 * nullopt, not as an exception.
 */
#include "variant.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace helmdesk {

VariantArray::VariantArray(std::vector<Bound> bounds) : m_bounds(std::move(bounds)) {
    // Without bounds the product would stay 1 and create an element that no index reaches, so it
    // starts at 0. A negative count is taken as 0.
    std::size_t count = m_bounds.empty() ? 0 : 1;
    for (const auto& bound : m_bounds)
        count *= static_cast<std::size_t>(std::max(bound.count, 0));
    m_elements.resize(count);
}

std::optional<std::int32_t> VariantArray::lower_bound(int dimension) const {
    if (dimension < 1 || dimension > dimensions())
        return std::nullopt;
    return m_bounds[dimension - 1].lower;
}

std::optional<std::int32_t> VariantArray::upper_bound(int dimension) const {
    if (dimension < 1 || dimension > dimensions())
        return std::nullopt;
    const auto& bound = m_bounds[dimension - 1];
    // A count of 0 puts the upper bound one below the lower, so a loop from lower to upper runs no
    // times.
    return bound.lower + bound.count - 1;
}

std::optional<std::size_t> VariantArray::offset_of(std::initializer_list<std::int32_t> indices) const {
    // An empty index list would match an array without dimensions and give offset 0 into an empty
    // vector, hence the second test.
    if (indices.size() != m_bounds.size() || m_bounds.empty())
        return std::nullopt;
    std::size_t offset = 0;
    auto bound = m_bounds.begin();
    for (std::int32_t index : indices) {
        // The difference is taken in 64 bits because a very low index minus a positive lower bound
        // would overflow 32.
        std::int64_t position = std::int64_t(index) - bound->lower;
        if (position < 0 || position >= bound->count)
            return std::nullopt;
        // With bounds {1, 2} and {1, 3}, indices {2, 3} give 0 * 2 + 1 = 1 and then 1 * 3 + 2 = 5,
        // the last of six elements.
        offset = offset * static_cast<std::size_t>(bound->count) + static_cast<std::size_t>(position);
        ++bound;
    }
    return offset;
}

Variant* VariantArray::at(std::initializer_list<std::int32_t> indices) {
    auto offset = offset_of(indices);
    return offset ? &m_elements[*offset] : nullptr;
}

const Variant* VariantArray::at(std::initializer_list<std::int32_t> indices) const {
    auto offset = offset_of(indices);
    return offset ? &m_elements[*offset] : nullptr;
}

bool VariantArray::operator==(const VariantArray& other) const {
    if (m_bounds.size() != other.m_bounds.size())
        return false;
    // The bounds are compared as well because arrays of 2 by 3 and 3 by 2 can hold the same six
    // elements.
    for (std::size_t i = 0; i < m_bounds.size(); ++i) {
        if (m_bounds[i].lower != other.m_bounds[i].lower || m_bounds[i].count != other.m_bounds[i].count)
            return false;
    }
    return m_elements == other.m_elements;
}

std::shared_ptr<VariantObject> Variant::object() const {
    auto held = std::get_if<std::shared_ptr<VariantObject>>(&m_value);
    return held ? *held : nullptr;
}

std::optional<std::int32_t> Variant::to_long() const {
    switch (type()) {
    case Type::Integer:
        return std::get<std::int16_t>(m_value);
    case Type::Long:
        return std::get<std::int32_t>(m_value);
    case Type::Double:
        return round_to_long(std::get<double>(m_value));
    case Type::Boolean:
        return std::get<bool>(m_value) ? -1 : 0;
    case Type::Text: {
        auto number = number_from_text(std::get<std::u16string>(m_value));
        return number ? round_to_long(*number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> Variant::to_double() const {
    // Doubles and texts are answered before to_long, which would round 2.5 to 2 and refuse values
    // beyond 32 bits.
    if (type() == Type::Double)
        return std::get<double>(m_value);
    if (type() == Type::Text)
        return number_from_text(std::get<std::u16string>(m_value));
    auto number = to_long();
    return number ? std::optional<double>(*number) : std::nullopt;
}

std::optional<bool> Variant::to_bool() const {
    if (type() == Type::Boolean)
        return std::get<bool>(m_value);
    // Doubles and texts are rounded on this path, so 0.4 reads as false, and the text "True" gives
    // nullopt because it is not a number.
    auto number = to_long();
    return number ? std::optional<bool>(*number != 0) : std::nullopt;
}

namespace {

std::u16string ascii_to_u16(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

std::u16string double_to_text(double value) {
    char buffer[32];
    // Fifteen significant digits hide the binary remainder: 0.26 prints as "0.26", where seventeen
    // would give 0.26000000000000001.
    std::snprintf(buffer, sizeof buffer, "%.15g", value);
    return ascii_to_u16(buffer);
}

} // namespace

std::u16string Variant::to_text() const {
    switch (type()) {
    case Type::Integer:
    case Type::Long:
        return ascii_to_u16(std::to_string(*to_long()));
    case Type::Double:
        return double_to_text(std::get<double>(m_value));
    case Type::Boolean:
        return std::get<bool>(m_value) ? u"True" : u"False";
    case Type::Text:
        return std::get<std::u16string>(m_value);
    default:
        return {};
    }
}

std::optional<double> number_from_text(std::u16string_view text) {
    std::string ascii;
    for (char16_t c : text) {
        // Refused before narrowing, which could turn another character into a digit: U+0131 would
        // be cut to 0x31, the character "1".
        if (c > 0x7F)
            return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    auto first = ascii.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    auto last = ascii.find_last_not_of(" \t");
    std::string number = ascii.substr(first, last - first + 1);
    // Only plain decimal forms: strtod alone would also take hex, "inf" and "nan".
    if (number.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    // The character filter still lets "1e" and "-" through; strtod stops short of the end on both.
    // An overflowing "1e999" is read to the end but comes back infinite.
    if (end != number.c_str() + number.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> round_to_long(double value) {
    // NaN compares false with both limits below and would reach the cast, so it has to be stopped
    // here.
    if (!std::isfinite(value))
        return std::nullopt;
    double rounded = std::nearbyint(value); // The default rounding mode sends halves to even.
    // The range is tested after rounding and before the cast, which is undefined for values that
    // do not fit: 2147483647.4 is kept, while 2147483647.5 rounds up to 2147483648 and is refused.
    if (rounded < std::numeric_limits<std::int32_t>::min() ||
        rounded > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(rounded);
}

} // namespace helmdesk
