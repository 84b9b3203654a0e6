/*
 * Converts text between UTF-8 and UTF-16 and offers this as the two Windows conversion calls.
 * Malformed input never fails; it becomes U+FFFD. Each call first checks its arguments with
 * valid_request, then settles the input length, converts the whole text into a string and hands
 * that to store_converted, which applies the buffer rules. Failures return 0 with the last error
 * set.
 */
#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <algorithm>
#include <cstring>

namespace ntsys {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Continuation bytes have the form 10xxxxxx and carry six bits of the code point.
bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes one code point at text[index] and advances index; a bad sequence consumes its valid prefix.
char32_t decode_utf8(std::string_view text, size_t& index) {
    // The caller guarantees index < text.size(). At least this one byte is consumed, so a loop
    // over the text comes to its end.
    auto lead = static_cast<unsigned char>(text[index++]);
    if (lead < 0x80)
        return lead;
    // Bytes 80 to C1 cannot start a sequence and give length 0; C0 and C1 could only begin
    // overlong forms. F5 and above fall into the three-byte branch here, which is why the next
    // test names them separately.
    int length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (lead >= 0xF5 || length == 0)
        return replacement_character;
    // Keeps the payload bits of the lead byte: five for two bytes, four for three, three for four.
    // E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
    char32_t code = lead & (0x3F >> (length - 1));
    for (int i = 1; i < length; ++i) {
        // The byte that does not fit is left unconsumed and is decoded on its own next, so C3
        // followed by "A" gives U+FFFD and "A".
        if (index >= text.size() || !is_continuation(static_cast<unsigned char>(text[index])))
            return replacement_character;
        auto byte = static_cast<unsigned char>(text[index]);
        // The second byte decides overlong forms, surrogates and values past U+10FFFF.
        if (i == 1 && ((lead == 0xE0 && byte < 0xA0) || (lead == 0xED && byte > 0x9F) ||
                       (lead == 0xF0 && byte < 0x90) || (lead == 0xF4 && byte > 0x8F)))
            return replacement_character;
        code = (code << 6) | (byte & 0x3F);
        ++index;
    }
    return code;
}

// Picks the shortest form, with the lead byte holding the top bits and six bits in each further
// byte: U+20AC becomes E2 82 AC. Surrogates are not checked here; to_utf8 has replaced lone ones
// before.
void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool is_high_surrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

std::u16string to_utf16(std::string_view text) {
    std::u16string out;
    // Enough for any input: a byte yields at most one unit, and a pair comes from four bytes.
    out.reserve(text.size());
    for (size_t index = 0; index < text.size();) {
        char32_t code = decode_utf8(text, index);
        if (code >= 0x10000) {
            // Only 20 bits remain after the subtraction, ten for each half. U+1F600 leaves 0xF600,
            // which gives D83D and DE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        char16_t unit = text[index];
        char32_t code = unit;
        // The bounds test must come before the look at the next unit. A complete pair is joined
        // and its second unit skipped; a half on its own is replaced.
        if (is_high_surrogate(unit) && index + 1 < text.size() && is_low_surrogate(text[index + 1]))
            code = 0x10000 + ((unit - 0xD800) << 10) + (text[++index] - 0xDC00);
        else if (is_high_surrogate(unit) || is_low_surrogate(unit))
            code = replacement_character;
        append_utf8(out, code);
    }
    return out;
}

} // namespace ntsys

namespace {

// The system code pages are all treated as UTF-8. A specific one such as 1252 is refused.
bool is_utf8_code_page(UINT code_page) {
    return code_page == CP_ACP || code_page == CP_OEMCP || code_page == CP_THREAD_ACP || code_page == CP_UTF8;
}

// Length -1 means zero-terminated text, and the zero is included, so it is converted and counted
// in the result. Text with an explicit length gets no zero added. Other negative values are ruled
// out by valid_request.
template <typename Char> size_t input_length(const Char* text, int length) {
    if (length >= 0)
        return static_cast<size_t>(length);
    return std::char_traits<Char>::length(text) + 1;
}

// Stores a converted text the Windows way: size 0 asks for the length, a short buffer fails.
template <typename Char>
int store_converted(const std::basic_string<Char>& converted, Char* out, int out_size) {
    if (out_size == 0)
        return static_cast<int>(converted.size());
    // Sizes count characters of the target type, not bytes. Nothing is written when the text does
    // not fit.
    if (converted.size() > static_cast<size_t>(out_size)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::copy(converted.begin(), converted.end(), out);
    return static_cast<int>(converted.size());
}

// Sets the last error itself, so callers just return 0. An input length of 0 is an error and not
// an empty text, and a null output is accepted only together with size 0, the length query.
bool valid_request(UINT code_page, const void* in, int in_length, const void* out, int out_size) {
    if (!is_utf8_code_page(code_page) || !in || in_length == 0 || in_length < -1 || out_size < 0 ||
        (out_size > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

extern "C" int MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr, int cbMultiByte,
                                   LPWSTR lpWideCharStr, int cchWideChar) {
    if (!valid_request(CodePage, lpMultiByteStr, cbMultiByte, lpWideCharStr, cchWideChar))
        return 0;
    std::string_view in(lpMultiByteStr, input_length(lpMultiByteStr, cbMultiByte));
    return store_converted(ntsys::to_utf16(in), lpWideCharStr, cchWideChar);
}

extern "C" int WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr, int cchWideChar,
                                   LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR, LPBOOL lpUsedDefaultChar) {
    if (!valid_request(CodePage, lpWideCharStr, cchWideChar, lpMultiByteStr, cbMultiByte))
        return 0;
    // UTF-8 can express every code point, so the caller's default character is ignored and never
    // reported as used.
    if (lpUsedDefaultChar)
        *lpUsedDefaultChar = FALSE;
    std::u16string_view in(lpWideCharStr, input_length(lpWideCharStr, cchWideChar));
    return store_converted(ntsys::to_utf8(in), lpMultiByteStr, cbMultiByte);
}
