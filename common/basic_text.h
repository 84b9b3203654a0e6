// The programs' text helpers as their original language has them: Trim and a number as decimal text.
#pragma once

#include <ntsys/types.h>

#include <string>

// Without leading and trailing spaces; other blanks (tabs, line ends) are kept, as Trim keeps them.
std::u16string Trim(const std::u16string& text);

// The number in decimal, with a minus sign when negative.
std::u16string DecimalText(LONG number);
