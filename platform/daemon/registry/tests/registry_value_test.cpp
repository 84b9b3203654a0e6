// The daemon reads a number from the registry only from a REG_DWORD of exactly four bytes; anything
// else is no number, so a setting written wrongly falls back to its default.
#include "daemon/registry/registry_value.h"

#include <ntsys/registry.h>

#include <gtest/gtest.h>

using ntsys::daemon::dword_of;
using ntsys::daemon::dword_value;
using ntsys::daemon::RegistryValue;

TEST(RegistryValue, ANumberIsReadOnlyFromFourBytesOfRegDword) {
    struct Case {
        const char* what;
        RegistryValue value;
        std::optional<DWORD> number;
    } cases[] = {
        {"little-endian", {REG_DWORD, std::string("\x16\x01\0\0", 4)}, 0x116},
        {"three bytes", {REG_DWORD, std::string("\x16\x01\0", 3)}, std::nullopt},
        {"eight bytes", {REG_DWORD, std::string(8, '\0')}, std::nullopt},
        {"binary of four", {REG_BINARY, std::string("\x16\x01\0\0", 4)}, std::nullopt},
        {"text", {REG_SZ, std::string("22\0\0", 4)}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dword_of(c.value), c.number) << c.what;
    EXPECT_EQ(dword_of(dword_value(0xFFFFFFFFu)), 0xFFFFFFFFu);
}
