/*
 * Turns bytes into hex digits and back, strictly: bad input gives nothing rather than a partial
 * result.
 */
#include "hex.h"

#include <cstdio>

namespace tools {

namespace {

int digit_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string hex_bytes(std::string_view data) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(data.size() * 2);
    // Unsigned, because a negative char would shift to a negative index into `digits`.
    for (unsigned char byte : data) {
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
    }
    return text;
}

std::string hex_number(unsigned long value, int digits) {
    // Room for the 16 digits of a 64-bit value and for padding up to 23.
    char text[24];
    std::snprintf(text, sizeof text, "%0*lX", digits, value);
    return text;
}

std::optional<std::string> bytes_from_hex(std::string_view text, std::string_view skipped) {
    std::string bytes;
    // The first digit of an unfinished pair, or -1 between pairs: "41" stores 4, then appends
    // 0x41. Skipped characters leave it alone.
    int high = -1;
    for (char c : text) {
        int value = digit_value(c);
        if (value < 0) {
            if (skipped.find(c) == std::string_view::npos)
                return std::nullopt;
            continue;
        }
        if (high < 0) {
            high = value;
        } else {
            bytes += static_cast<char>(high << 4 | value);
            high = -1;
        }
    }
    if (high >= 0)
        return std::nullopt;
    return bytes;
}

} // namespace tools
