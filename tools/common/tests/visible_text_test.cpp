// Text on its way to a terminal: what is escaped and what stays.
#include "common/visible_text.h"

#include <gtest/gtest.h>

using tools::LineBreaks;
using tools::visible;

namespace {

// One input with its expected form in each mode; the two differ only where the text holds a line
// end.
struct Shown {
    const char* label;
    std::string text;
    std::string one_line; // With LineBreaks::Escaped.
    std::string lines;    // With LineBreaks::Kept.
};

class VisibleText : public ::testing::TestWithParam<Shown> {};

// The first call relies on the default mode, so it also fixes that default as Escaped.
TEST_P(VisibleText, EscapesControlsOnly) {
    EXPECT_EQ(visible(GetParam().text), GetParam().one_line);
    EXPECT_EQ(visible(GetParam().text, LineBreaks::Kept), GetParam().lines);
}

// A hex escape in a literal takes every hex digit after it, so some texts are split in two, as
// between \x9b and "2J". In "line_ends" the CR LF becomes one LF when breaks are kept, but the CR
// before "d" is still escaped. In "broken_utf8" \xc3 is escaped alone and the "(" after it stays.
// "c1_edge" holds the last escaped code, U+009F, next to the first kept one, U+00A0.
INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleText,
    ::testing::Values(
        Shown{"plain", "HKLM\\Software Grüße \xf0\x9f\x98\x80", "HKLM\\Software Grüße \xf0\x9f\x98\x80",
              "HKLM\\Software Grüße \xf0\x9f\x98\x80"},
        Shown{"clear_screen", "\x1b[2Jx", "\\x1b[2Jx", "\\x1b[2Jx"},
        Shown{"clipboard", "\x1b]52;c;ZXZpbA==\a", "\\x1b]52;c;ZXZpbA==\\x07", "\\x1b]52;c;ZXZpbA==\\x07"},
        Shown{"line_ends", "a\r\nb\nc\rd\te", "a\\x0d\\x0ab\\x0ac\\x0dd\\x09e", "a\nb\nc\\x0dd\\x09e"},
        Shown{"nul_and_del", std::string("a\0b\x7f", 4), "a\\x00b\\x7f", "a\\x00b\\x7f"},
        Shown{"c1_csi",
              "\xc2\x9b"
              "2J",
              "\\u009b2J", "\\u009b2J"},
        Shown{"c1_edge", "\xc2\x9f\xc2\xa0", "\\u009f\xc2\xa0", "\\u009f\xc2\xa0"},
        Shown{"bidi",
              "a\xe2\x80\xae"
              "b\xe2\x81\xa6"
              "c\xd8\x9c",
              "a\\u202eb\\u2066c\\u061c", "a\\u202eb\\u2066c\\u061c"},
        Shown{"broken_utf8", "\xff\xc3(\xe2\x82", "\\xff\\xc3(\\xe2\\x82", "\\xff\\xc3(\\xe2\\x82"},
        Shown{"overlong_and_surrogate", "\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80",
              "\\xc0\\xaf\\xed\\xa0\\x80"},
        Shown{"past_unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"}),
    [](const auto& info) { return std::string(info.param.label); });

} // namespace
