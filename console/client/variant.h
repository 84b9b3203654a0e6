// The console's tagged value: what its tables, results and window hand-overs are made of.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace helmdesk {

// Base of everything a variant can refer to as an object; the holder shares ownership.
class VariantObject {
  public:
    virtual ~VariantObject() = default;
};

class Variant;

// An array of variants with per-dimension bounds. Indices are checked; a bad one reaches nothing.
class VariantArray {
  public:
    struct Bound {
        std::int32_t lower = 0;
        std::int32_t count = 0;
    };

    // An array that holds no elements and has no bounds.
    VariantArray() = default;
    explicit VariantArray(std::vector<Bound> bounds);

    int dimensions() const { return static_cast<int>(m_bounds.size()); }
    // Bounds of a 1-based dimension; nullopt for a dimension the array does not have.
    std::optional<std::int32_t> lower_bound(int dimension) const;
    std::optional<std::int32_t> upper_bound(int dimension) const;
    std::size_t element_count() const { return m_elements.size(); }

    // The element at the indices, one per dimension; null when any index is out of bounds.
    Variant* at(std::initializer_list<std::int32_t> indices);
    const Variant* at(std::initializer_list<std::int32_t> indices) const;

    bool operator==(const VariantArray&) const;

  private:
    std::optional<std::size_t> offset_of(std::initializer_list<std::int32_t> indices) const;

    std::vector<Bound> m_bounds;     // One per dimension, first dimension first.
    std::vector<Variant> m_elements; // Row-major: the last dimension varies fastest.
};

class Variant {
  public:
    enum class Type { Empty, Integer, Long, Double, Boolean, Text, Object, Array };

    Variant() = default;
    Variant(std::int16_t value) : m_value(value) {}
    Variant(std::int32_t value) : m_value(value) {}
    Variant(double value) : m_value(value) {}
    Variant(bool value) : m_value(value) {}
    Variant(std::u16string value) : m_value(std::move(value)) {}
    Variant(const char16_t* value) : m_value(std::u16string(value)) {}
    // Narrow texts would silently become Booleans; the console's texts are UTF-16.
    Variant(const char*) = delete;
    Variant(std::shared_ptr<VariantObject> value) : m_value(std::move(value)) {}
    Variant(VariantArray value) : m_value(std::move(value)) {}

    Type type() const { return static_cast<Type>(m_value.index()); }
    bool is_empty() const { return type() == Type::Empty; }

    // Direct access to the held kind; nullptr when the variant holds another kind.
    const std::u16string* text() const { return std::get_if<std::u16string>(&m_value); }
    const VariantArray* array() const { return std::get_if<VariantArray>(&m_value); }
    std::shared_ptr<VariantObject> object() const;
    template <typename T> std::shared_ptr<T> object_as() const {
        return std::dynamic_pointer_cast<T>(object());
    }

    // The value read as a 32-bit integer: numbers round half to even, Booleans give -1 or 0, texts
    // must read as a number. Nullopt when it cannot be read or does not fit.
    std::optional<std::int32_t> to_long() const;
    // The value read as a double: numbers as they are, texts that read as a number.
    std::optional<double> to_double() const;
    // The value read as a Boolean: numbers are true when not zero.
    std::optional<bool> to_bool() const;
    // The value as display text: empty for Empty, decimal for numbers, "True"/"False" for Booleans.
    std::u16string to_text() const;

    bool operator==(const Variant&) const = default;

  private:
    // The order of the alternatives follows Type.
    std::variant<std::monostate, std::int16_t, std::int32_t, double, bool, std::u16string,
                 std::shared_ptr<VariantObject>, VariantArray>
        m_value;
};

// Reads a text as a number as the console does: blanks around it are allowed, nothing else is.
std::optional<double> number_from_text(std::u16string_view text);
// Rounds to the nearest whole number, halves to the even neighbour; nullopt outside 32 bits.
std::optional<std::int32_t> round_to_long(double value);

} // namespace helmdesk
