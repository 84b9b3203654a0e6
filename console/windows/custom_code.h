// The two text checks of the custom message box, as plain functions of its text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace helmdesk {

// After every edit: a text that does not read as a number becomes "128".
std::u16string custom_text_after_edit(const std::u16string& text);
// When the box loses the focus: below 128 (or unreadable) becomes "128", then above 255 becomes "255".
std::u16string custom_text_after_leaving(const std::u16string& text);
// The code the Send button sends: the text as a whole number, halves to the even neighbour.
std::optional<std::int32_t> custom_code_of(const std::u16string& text);

} // namespace helmdesk
