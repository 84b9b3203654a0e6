// Osprey's conversions of texts to numbers, done as automation does them.
#pragma once

#include "Fault.h"
#include "basic_text.h"

#include <string>

// The text as a 32-bit integer, to the nearest whole number with a half going to the even neighbour.
// A text that is no number faults with DISP_E_TYPEMISMATCH, one out of range with DISP_E_OVERFLOW.
std::optional<Fault> ToLong(const std::u16string& text, LONG& value);

// Whether the text reads as a number.
bool IsNumeric(const std::u16string& text);
