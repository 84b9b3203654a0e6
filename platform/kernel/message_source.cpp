/*
 * Splits the source into lines and keeps one piece of state, the message that is currently open.
 * Outside a message a line may be skipped or open one; inside, lines are gathered as text until
 * the closing dot. Entries keep the order of the source, and repeated ids are left for
 * encode_message_table to refuse.
 */
#include "kernel/message_source.h"

#include <ntsys/winerror.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace ntsys::kernel {

namespace {

constexpr std::string_view id_key = "MessageId=";

std::string_view trim(std::string_view text) {
    size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string_view::npos)
        return {};
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(start, end - start + 1);
}

std::optional<DWORD> parse_id(std::string_view text) {
    std::string digits(trim(text));
    if (digits.empty() || digits[0] == '-')
        return std::nullopt;
    char* end = nullptr;
    // Base 0 lets the prefix choose: "0x10" is 16 and "010" is 8. A minus sign is refused
    // beforehand because strtoull would wrap it to a large positive number, and trailing
    // characters as in "12x" fail below.
    unsigned long long value = std::strtoull(digits.c_str(), &end, 0);
    if (*end != '\0' || value > 0xFFFFFFFFull)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

Error bad_line(size_t line, const std::string& what) {
    return Error::from_win32(ERROR_INVALID_DATA, "line " + std::to_string(line) + ": " + what);
}

} // namespace

ErrorOr<std::vector<MessageEntry>> parse_message_source(std::string_view source) {
    std::vector<MessageEntry> entries;
    std::optional<MessageEntry> open;
    size_t line_number = 0;
    size_t open_line = 0;
    while (!source.empty()) {
        size_t newline = source.find('\n');
        std::string_view line = source.substr(0, newline);
        source = newline == std::string_view::npos ? std::string_view() : source.substr(newline + 1);
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (open) {
            // The untrimmed line is compared, so " ." is still message text, as is a line starting
            // with ';'.
            if (line == ".") {
                entries.push_back(std::move(*open));
                open.reset();
            } else {
                open->text.append(line).append("\r\n");
            }
            continue;
        }
        std::string_view content = trim(line);
        if (content.empty() || content[0] == ';')
            continue;
        if (!content.starts_with(id_key))
            return bad_line(line_number, "expected MessageId=");
        auto id = parse_id(content.substr(id_key.size()));
        if (!id)
            return bad_line(line_number, "message id is not a number");
        open = MessageEntry{*id, {}};
        open_line = line_number;
    }
    // Names the line that opened the message, since the end of the source would not show which one
    // is unclosed.
    if (open)
        return bad_line(open_line, "message has no closing '.' line");
    return entries;
}

} // namespace ntsys::kernel
