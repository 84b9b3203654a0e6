// Every code the error header defines must have a text in the system message table.
#include <ntsys/kernel.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(SystemMessageTable, EveryDefinedCodeHasAText) {
    std::ifstream header(NTSYS_WINERROR_H);
    ASSERT_TRUE(header) << NTSYS_WINERROR_H;
    std::regex definition(
        R"(^#define\s+(\w+)\s+(?:static_cast<HRESULT>\()?(0x[0-9A-Fa-f]+|\d+)[uUlL]*\)?\s*$)");
    int codes = 0;
    for (std::string line; std::getline(header, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, definition))
            continue;
        ++codes;
        auto code = static_cast<DWORD>(std::stoul(match[2].str(), nullptr, 0));
        char buffer[512];
        DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      code, 0, buffer, sizeof(buffer), nullptr);
        EXPECT_GT(length, 2u) << match[1] << " has no text";
        EXPECT_TRUE(std::string(buffer, length).ends_with("\r\n")) << match[1];
    }
    // Guards against a header layout the pattern no longer recognises.
    EXPECT_GT(codes, 100);
}

} // namespace
