/*
 * Checks the hex helpers in both directions: all 256 byte values survive a round trip, and
 * malformed text is refused.
 */
#include "common/hex.h"

#include <gtest/gtest.h>

TEST(Hex, BytesRoundTrip) {
    std::string all;
    for (int byte = 0; byte < 256; ++byte)
        all += static_cast<char>(byte);
    std::string text = tools::hex_bytes(all);
    EXPECT_EQ(text.substr(0, 8), "00010203");
    EXPECT_EQ(text.substr(text.size() - 4), "FEFF");
    EXPECT_EQ(tools::bytes_from_hex(text), all);
    EXPECT_EQ(tools::hex_number(0x2a, 8), "0000002A");
}

TEST(Hex, DecodingTakesOnlyPairsOfDigits) {
    // Expected bytes are built with an explicit length, since a plain literal would end at its
    // first zero byte. "00 41" fails only because no blank is allowed there, and "0x41" because x
    // is no digit.
    struct Case {
        const char* text;
        const char* skipped;
        std::optional<std::string> bytes;
    } cases[] = {
        {"00ff10", "", std::string("\x00\xff\x10", 3)},
        {"00 41:FF 42", " :", std::string("\x00\x41\xff\x42", 4)},
        {"", "", std::string()},
        {"abc", "", std::nullopt},
        {"00 41", "", std::nullopt},
        {"0g", "", std::nullopt},
        {"0x41", "", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tools::bytes_from_hex(c.text, c.skipped), c.bytes) << c.text;
}
