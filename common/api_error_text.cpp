/*
 * Looks up a system message in a fixed buffer and trims it to plain UTF-16 text.
 */
#include "api_error_text.h"

#include <ntsys/kernel.h>
#include <ntsys/text.h>

#include <array>
#include <string_view>

std::u16string GetAPIErrorText(LONG number) {
    constexpr DWORD buffer_size = 256;
    std::array<char, buffer_size> buffer{};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(number), 0, buffer.data(), buffer_size, nullptr);
    std::string_view text(buffer.data(), buffer_size);
    // The buffer starts zero-filled, so a lookup that writes nothing leaves an empty text.
    text = text.substr(0, text.find('\0'));
    if (text.ends_with("\r\n"))
        text.remove_suffix(2);
    return ntsys::to_utf16(text);
}
