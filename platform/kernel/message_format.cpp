/*
 * Expands a message pattern in one pass from left to right, sending plain text, line ends, inserts
 * and escapes to a builder that wraps the lines at the end. A va_list must be read in order and
 * with the right types, so an earlier pass over the same pattern collects its values. Both passes
 * use the same parsers for inserts and formats, and a change to one pass's idea of an insert must
 * reach the other. Values travel as DWORD_PTR and regain their type just before they are printed.
 */
#include "kernel/message_format.h"

#include <ntsys/kernel.h>

#include <cstdio>
#include <optional>

namespace ntsys::kernel {

namespace {

// Kind and printf_format must agree, since kind decides the C type passed to snprintf. The
// defaults make a bare %1 behave like %1!s!.
struct InsertFormat {
    enum class Kind { Text, Int32, Int64 };
    Kind kind = Kind::Text;
    std::string printf_format = "%s"; // The format handed to snprintf.
};

// The format is a view into the pattern, so an Insert must not outlive it.
struct Insert {
    int index = 0;           // 1 to 99.
    std::string_view format; // The text between the two '!', or empty.
    size_t end = 0;          // Position after the insert in the pattern.
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Parses the insert that starts at pattern[position] == '%', when there is one.
std::optional<Insert> parse_insert(std::string_view pattern, size_t position) {
    // For "%12!d!x" at position 0 this gives index 12, format "d" and end 6, the position of the
    // x.
    size_t next = position + 1;
    if (next >= pattern.size() || pattern[next] < '1' || pattern[next] > '9')
        return std::nullopt;
    Insert insert;
    insert.index = pattern[next++] - '0';
    // At most two digits are taken: "%123" is insert 12 followed by the text "3".
    if (next < pattern.size() && is_digit(pattern[next]))
        insert.index = insert.index * 10 + (pattern[next++] - '0');
    if (next < pattern.size() && pattern[next] == '!') {
        size_t close = pattern.find('!', next + 1);
        // Without a closing '!' the first one stays ordinary text and the insert has no format.
        if (close != std::string_view::npos) {
            insert.format = pattern.substr(next + 1, close - next - 1);
            next = close + 1;
        }
    }
    insert.end = next;
    return insert;
}

// Accepts flags, width, precision, a length and one conversion of the printf family.
std::optional<InsertFormat> parse_format(std::string_view format) {
    InsertFormat result;
    if (format.empty())
        return result;
    size_t position = format.find_first_not_of("-+ #0123456789.");
    if (position == std::string_view::npos)
        return std::nullopt;
    std::string_view head = format.substr(0, position);
    // What lies between the flags and the last character is the length. "08I64x" splits into "08",
    // "I64" and 'x' and becomes "%08llx". A '*' lands in the length and is refused, so a width
    // cannot consume another argument.
    std::string_view length = format.substr(position, format.size() - position - 1);
    char conversion = format.back();
    bool wide = length == "ll" || length == "I64";
    if (!(length.empty() || length == "l" || length == "h" || length == "I32" || wide))
        return std::nullopt;
    std::string_view conversions = "diuxXoc";
    if (conversion == 's' && length.empty()) {
        result.printf_format = "%" + std::string(head) + "s";
        return result;
    }
    if (conversions.find(conversion) == std::string_view::npos)
        return std::nullopt;
    // The lengths l, h and I32 are dropped and the value is read as a 32-bit int, because a
    // Windows long has 32 bits while the platform's own long may have 64.
    result.kind = wide ? InsertFormat::Kind::Int64 : InsertFormat::Kind::Int32;
    result.printf_format = "%" + std::string(head) + (wide ? "ll" : "") + conversion;
    return result;
}

// The first snprintf call only measures and the second writes, its final zero falling on the
// string's own terminator. An error or an empty result gives an empty string.
template <typename Value> std::string print(const std::string& format, Value value) {
    int length = std::snprintf(nullptr, 0, format.c_str(), value);
    if (length <= 0)
        return {};
    std::string out(static_cast<size_t>(length), '\0');
    std::snprintf(out.data(), out.size() + 1, format.c_str(), value);
    return out;
}

std::string format_insert(const InsertFormat& format, DWORD_PTR value) {
    switch (format.kind) {
    case InsertFormat::Kind::Int32:
        // Only the low 32 bits of the slot count, so 0xFFFFFFFF prints as -1 with the conversion
        // d.
        return print(format.printf_format, static_cast<int>(static_cast<std::uint32_t>(value)));
    case InsertFormat::Kind::Int64:
        return print(format.printf_format, static_cast<long long>(value));
    case InsertFormat::Kind::Text:
        break;
    }
    auto text = reinterpret_cast<const char*>(value);
    return print(format.printf_format, text ? text : "");
}

// Applies a width limit: regular line breaks of the text become blanks; %n breaks stay.
class LineBuilder {
  public:
    explicit LineBuilder(DWORD width) : m_width(width) {}

    void text(std::string_view piece) { m_out += piece; }
    void hard_break() { m_out += "\r\n"; }
    // With a width set, a line end that closes the whole text is dropped instead of leaving a
    // trailing blank.
    void soft_break(std::string_view line_end, bool at_end) {
        if (m_width == 0)
            m_out += line_end;
        else if (!at_end)
            m_out += ' ';
    }
    std::string finish() const {
        return m_width == 0 || m_width == FORMAT_MESSAGE_MAX_WIDTH_MASK ? m_out : wrapped();
    }

  private:
    std::string wrapped() const;

    DWORD m_width;     // 0: keep line breaks; 0xFF: no new breaks; else the longest line.
    std::string m_out; // The text built so far.
};

// Breaks a line at its last blank once it grows past the width. With width 5, "aaa bbb" reaches 6
// characters at the second b, and the blank becomes CR LF. A word longer than the width is not
// cut; the break comes at the next blank.
std::string LineBuilder::wrapped() const {
    std::string out;
    size_t line_start = 0;
    size_t last_blank = std::string::npos;
    for (char c : m_out) {
        out += c;
        if (c == '\n') {
            line_start = out.size();
            last_blank = std::string::npos;
            continue;
        }
        if (c == ' ')
            last_blank = out.size() - 1;
        if (out.size() - line_start > m_width && last_blank != std::string::npos) {
            out.replace(last_blank, 1, "\r\n");
            // The new line starts after the inserted CR LF. No blank can follow yet, since the
            // replaced one was the latest.
            line_start = last_blank + 2;
            last_blank = std::string::npos;
        }
    }
    return out;
}

std::optional<char> escape_character(char c) {
    switch (c) {
    case 'r':
        return '\r';
    case 't':
        return '\t';
    case '%':
    case ' ':
    case '.':
    case '!':
        return c;
    default:
        return std::nullopt;
    }
}

} // namespace

MessageArguments MessageArguments::from_array(const DWORD_PTR* values) {
    MessageArguments arguments;
    arguments.m_array = values;
    return arguments;
}

// Works out the type of each insert first, then reads the list in the order of insert numbers, not
// of appearance. "%2!d! %1" gives Text, Int32, so a pointer is read before an int. A number that
// the pattern skips counts as Text, and when an insert occurs twice its last format decides.
ErrorOr<MessageArguments> MessageArguments::from_va_list(va_list* list, std::string_view pattern) {
    std::vector<InsertFormat::Kind> kinds;
    for (size_t position = pattern.find('%'); position != std::string_view::npos;
         position = pattern.find('%', position + 1)) {
        auto insert = parse_insert(pattern, position);
        if (!insert) {
            ++position; // Skips the escaped character, so "%%1" is no insert.
            continue;
        }
        auto format = parse_format(insert->format);
        if (!format)
            return Error::from_win32(ERROR_INVALID_PARAMETER, "insert format");
        if (kinds.size() < static_cast<size_t>(insert->index))
            kinds.resize(static_cast<size_t>(insert->index), InsertFormat::Kind::Text);
        kinds[static_cast<size_t>(insert->index - 1)] = format->kind;
    }
    MessageArguments arguments;
    for (auto kind : kinds) {
        if (kind == InsertFormat::Kind::Int32)
            arguments.m_read.push_back(static_cast<std::uint32_t>(va_arg(*list, int)));
        else if (kind == InsertFormat::Kind::Int64)
            arguments.m_read.push_back(static_cast<DWORD_PTR>(va_arg(*list, long long)));
        else
            arguments.m_read.push_back(reinterpret_cast<DWORD_PTR>(va_arg(*list, const char*)));
    }
    return arguments;
}

// The index counts from 1. An array carries no length, so the caller's array must reach the
// highest insert used.
DWORD_PTR MessageArguments::value(int index) const {
    if (m_array)
        return m_array[index - 1];
    return static_cast<size_t>(index) <= m_read.size() ? m_read[static_cast<size_t>(index - 1)] : 0;
}

ErrorOr<std::string> expand_message(std::string_view pattern, DWORD flags,
                                    const MessageArguments& arguments) {
    bool ignore_inserts = flags & FORMAT_MESSAGE_IGNORE_INSERTS;
    LineBuilder out(flags & FORMAT_MESSAGE_MAX_WIDTH_MASK);
    for (size_t position = 0; position < pattern.size();) {
        char c = pattern[position];
        if (c == '\r' || c == '\n') {
            // CR LF counts as one line end, so that it becomes one blank and not two under a width
            // limit.
            size_t length =
                c == '\r' && position + 1 < pattern.size() && pattern[position + 1] == '\n' ? 2 : 1;
            out.soft_break(pattern.substr(position, length), position + length == pattern.size());
            position += length;
            continue;
        }
        // A '%' that ends the pattern has nothing to escape and is copied as it stands.
        if (c != '%' || position + 1 == pattern.size()) {
            out.text(pattern.substr(position++, 1));
            continue;
        }
        if (auto insert = parse_insert(pattern, position)) {
            // The insert is copied with its number and format, so the result can still be expanded
            // later. Other escapes are processed even then.
            if (ignore_inserts) {
                out.text(pattern.substr(position, insert->end - position));
            } else {
                auto format = parse_format(insert->format);
                if (!format || !arguments.available())
                    return Error::from_win32(ERROR_INVALID_PARAMETER, "insert");
                out.text(format_insert(*format, arguments.value(insert->index)));
            }
            position = insert->end;
            continue;
        }
        char escaped = pattern[position + 1];
        position += 2;
        // %0 ends the message here; whatever follows in the pattern, even a line end, is dropped.
        if (escaped == '0')
            return out.finish();
        if (escaped == 'n')
            out.hard_break();
        else if (auto character = escape_character(escaped))
            out.text(std::string_view(&*character, 1));
        else
            out.text(std::string_view(&escaped, 1));
    }
    return out.finish();
}

} // namespace ntsys::kernel
