#include "json/json_line.h"

#include <cstdio>

namespace ntsys::json {

namespace {

// The UTF-8 of U+0080..U+009F, and of the marks that turn or embed the direction of text.
bool starts_escaped_character(std::string_view text, size_t at, size_t& length, unsigned& code) {
    auto byte = [&](size_t i) {
        return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
    };
    if (byte(0) == 0x7f) {
        length = 1;
        code = 0x7f;
        return true;
    }
    if (byte(0) == 0xc2 && byte(1) >= 0x80 && byte(1) <= 0x9f) {
        length = 2;
        code = byte(1);
        return true;
    }
    if (byte(0) == 0xd8 && byte(1) == 0x9c) {
        length = 2;
        code = 0x061c;
        return true;
    }
    if (byte(0) != 0xe2)
        return false;
    code = 0x2000 | ((byte(1) & 0x3f) << 6) | (byte(2) & 0x3f);
    length = 3;
    return code == 0x200e || code == 0x200f || (code >= 0x202a && code <= 0x202e) ||
           (code >= 0x2066 && code <= 0x2069);
}

} // namespace

std::string line(const Object& value) {
    // The library checks the UTF-8 of every string; the replacement keeps a bad one from throwing.
    std::string dumped = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Outside strings a JSON line is ASCII, so these characters can only stand inside one.
    std::string out;
    out.reserve(dumped.size());
    for (size_t at = 0; at < dumped.size();) {
        size_t length = 0;
        unsigned code = 0;
        if (starts_escaped_character(dumped, at, length, code)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", code);
            out += escape;
            at += length;
        } else {
            out += dumped[at++];
        }
    }
    return out;
}

std::string string(std::string_view text) {
    return line(Object(std::string(text)));
}

} // namespace ntsys::json
