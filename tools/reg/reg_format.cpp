/*
 * Converts value types and data between the registry's form and the tool's text. One table gives
 * the type names in both directions, while format_data and parse_data choose the conversion by
 * type. The texts cover final zeros, which formatting removes and parsing puts back.
 */
#include "reg_format.h"

#include "common/hex.h"

#include <ntsys/registry.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace reg {

namespace {

struct TypeName {
    DWORD type;
    const char* name;
};

const TypeName type_names[] = {{REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},
                               {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_BINARY, "REG_BINARY"},
                               {REG_DWORD, "REG_DWORD"},         {REG_MULTI_SZ, "REG_MULTI_SZ"}};

std::string without_final_zeros(std::string text) {
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Leaves the separators visible: the bytes a, 0, b, 0, 0 become a\0b, which parse_list turns back
// into the same bytes.
std::string joined_list(const std::string& data) {
    std::string text;
    for (char c : without_final_zeros(data))
        text += c == '\0' ? std::string("\\0") : std::string(1, c);
    return text;
}

// Empty text counts as the number 0. Base 0 lets the prefix decide, so 16, 0x10 and 020 all give
// 16.
std::optional<std::string> parse_dword(const std::string& text) {
    if (text.empty())
        return std::string(4, '\0');
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 0);
    // Text left over after the number is refused, as is anything above 32 bits. A leading minus is
    // tested separately because strtoull accepts it and wraps the result.
    if (*end != '\0' || text[0] == '-' || number > 0xFFFFFFFFull)
        return std::nullopt;
    DWORD value = static_cast<DWORD>(number);
    return std::string(reinterpret_cast<const char*>(&value), 4);
}

std::string parse_list(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\\0") == 0) {
            bytes += '\0';
            // Steps over the digit of the two-character mark; the loop steps over the backslash.
            ++i;
        } else {
            bytes += text[i];
        }
    }
    // Ends the last string, and the zero added below ends the list. Empty text skips this and
    // gives a single zero, an empty list.
    if (!bytes.empty())
        bytes += '\0';
    return bytes + '\0';
}

} // namespace

std::string type_name(DWORD type) {
    for (const TypeName& entry : type_names) {
        if (entry.type == type)
            return entry.name;
    }
    // A type outside the table is shown by its number, but type_of_name does not take such a
    // number back.
    char number[16];
    std::snprintf(number, sizeof(number), "0x%X", type);
    return number;
}

std::optional<DWORD> type_of_name(const std::string& name) {
    for (const TypeName& entry : type_names) {
        if (::strcasecmp(entry.name, name.c_str()) == 0)
            return entry.type;
    }
    return std::nullopt;
}

std::string format_data(DWORD type, const std::string& data) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return without_final_zeros(data);
    case REG_MULTI_SZ:
        return joined_list(data);
    case REG_DWORD:
        // Data of another size cannot be read as a number, so it is shown byte by byte instead.
        if (data.size() == 4) {
            DWORD value = 0;
            std::memcpy(&value, data.data(), 4);
            char number[16];
            std::snprintf(number, sizeof(number), "0x%x", value);
            return number;
        }
        return tools::hex_bytes(data);
    default:
        return tools::hex_bytes(data);
    }
}

std::optional<std::string> parse_data(DWORD type, const std::string& text) {
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        // The final zero belongs to the stored data and counts in its size.
        return text + '\0';
    case REG_MULTI_SZ:
        return parse_list(text);
    case REG_DWORD:
        return parse_dword(text);
    default:
        return tools::bytes_from_hex(text);
    }
}

} // namespace reg
