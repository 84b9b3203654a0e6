/*
 * Walks the text once, copying what is printable and escaping the rest. ASCII is decided byte by
 * byte; anything from 0x80 up goes through utf8_sequence, and a well-formed character is then
 * escaped or copied whole.
 */
#include "visible_text.h"

#include <cstdio>

namespace tools {

namespace {

// The length of the well-formed UTF-8 sequence at `at` and its code point; 0 when there is none
// (a stray continuation byte, a truncated sequence, an overlong form, a surrogate, past U+10FFFF).
size_t utf8_sequence(std::string_view text, size_t at, char32_t& code) {
    auto lead = static_cast<unsigned char>(text[at]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || at + length > text.size())
        return 0;
    // Keeps the payload bits of the lead byte: the mask is 0x1F, 0x0F or 0x07 for lengths 2, 3 and
    // 4.
    code = lead & (0x3F >> (length - 1));
    for (size_t i = 1; i < length; ++i) {
        auto byte = static_cast<unsigned char>(text[at + i]);
        if ((byte & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. C0 AF decodes to
    // 0x2F, below 0x80, and is refused as overlong.
    static const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

bool is_hidden_control(char32_t code) {
    return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_escape(std::string& out, const char* format, unsigned value) {
    char escape[12];
    std::snprintf(escape, sizeof escape, format, value);
    out += escape;
}

} // namespace

std::string visible(std::string_view text, LineBreaks breaks) {
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        auto byte = static_cast<unsigned char>(text[at]);
        // Comes before the control test, which would otherwise escape the LF or CR.
        if (breaks == LineBreaks::Kept && (byte == '\n' || text.substr(at, 2) == "\r\n")) {
            out += '\n';
            at += byte == '\n' ? 1 : 2;
        } else if (byte < 0x20 || byte == 0x7F) {
            append_escape(out, "\\x%02x", byte);
            ++at;
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
            ++at;
        } else {
            char32_t code = 0;
            size_t length = utf8_sequence(text, at, code);
            if (length == 0) {
                append_escape(out, "\\x%02x", byte);
                // Moves on by one byte only, so the bytes after a broken lead are examined afresh
                // and a good character there is not lost.
                ++at;
            } else if (is_hidden_control(code)) {
                append_escape(out, "\\u%04x", static_cast<unsigned>(code));
                at += length;
            } else {
                out.append(text.substr(at, length));
                at += length;
            }
        }
    }
    return out;
}

} // namespace tools
