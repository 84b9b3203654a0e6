// The console's words for service codes.
#include "GenericService.h"
#include "testing/case_names.h"

#include <gtest/gtest.h>

namespace {

using Word = std::u16string (helmdesk::GenericService::*)(std::int32_t) const;

// The property text is only the label shown for a failing case; word is the member function the
// test calls.
struct WordCase {
    const char* property;
    Word word;
    std::int32_t code;
    std::u16string expected;
};

// Gives a failing case a readable form such as StartTypeStr(5) in place of GoogleTest's default
// dump of its bytes.
void PrintTo(const WordCase& c, std::ostream* out) {
    *out << c.property << "(" << c.code << ")";
}

class ServiceWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(ServiceWords, MapCodeToText) {
    helmdesk::GenericService client;
    // The parentheses around the member access are needed because a call binds tighter than .*
    // does. The comparison is reduced to a Boolean, so a failure shows the label and code but not
    // the two texts.
    EXPECT_TRUE((client.*GetParam().word)(GetParam().code) == GetParam().expected);
}

using helmdesk::GenericService;
INSTANTIATE_TEST_SUITE_P(
    Tables, ServiceWords,
    ::testing::Values(
        WordCase{"StartTypeStr", &GenericService::StartTypeStr, 0, u"Boot Start"},
        WordCase{"StartTypeStr", &GenericService::StartTypeStr, 2, u"Automatic"},
        WordCase{"StartTypeStr", &GenericService::StartTypeStr, 4, u"Disabled"},
        WordCase{"StartTypeStr", &GenericService::StartTypeStr, -1, u"Unknown"},
        WordCase{"StartTypeStr", &GenericService::StartTypeStr, 5, u"Unknown"},
        WordCase{"CurrentStateStr", &GenericService::CurrentStateStr, 0, u"Unknown"},
        WordCase{"CurrentStateStr", &GenericService::CurrentStateStr, 1, u"Stopped"},
        WordCase{"CurrentStateStr", &GenericService::CurrentStateStr, 5, u"Continue Pending"},
        WordCase{"CurrentStateStr", &GenericService::CurrentStateStr, 7, u"Paused"},
        WordCase{"CurrentStateStr", &GenericService::CurrentStateStr, 8, u"Unknown"},
        WordCase{"ErrCtrlStr", &GenericService::ErrCtrlStr, 0, u"Ignore Errors"},
        WordCase{"ErrCtrlStr", &GenericService::ErrCtrlStr, 2, u"Servere Error Trapping"},
        WordCase{"ErrCtrlStr", &GenericService::ErrCtrlStr, 3, u"Critical Error Trapping"},
        WordCase{"ErrCtrlStr", &GenericService::ErrCtrlStr, 4, u"Unknown"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x1, u"NT Device Drive"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x2, u"NT File System"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x8, u"Unknown"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x10, u"Own Process"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x20, u"Shared Process"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x30, u"Unknown"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x110, u"Interactive/Own Proc"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x120, u"Interactive/Shared"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x100, u"Interactive/Unknown"},
        WordCase{"ServiceTypeStr", &GenericService::ServiceTypeStr, 0x101, u"Interactive/NT Device Drive"}),
    ntsys::testing::PrintedName());

TEST(GenericService, ServiceTypeKeepsOnlyTheThreeKinds) {
    helmdesk::GenericService client;
    EXPECT_EQ(client.ServiceType(), 0x30);
    EXPECT_TRUE(client.ComputerName().empty());
    // The client starts at 0x30, so reading 0x3B after setting 0x10 shows that an unlisted value
    // selects 0x3B and is not merely ignored. Of the values tried, 0x0B, 0x30 and their union 0x3B
    // come back as set.
    for (auto [set, read] : {std::pair{0x10, 0x3B}, std::pair{0x0B, 0x0B}, std::pair{0x30, 0x30},
                             std::pair{0x3B, 0x3B}, std::pair{0, 0x3B}, std::pair{-1, 0x3B}}) {
        client.ServiceType(set);
        EXPECT_EQ(client.ServiceType(), read) << "set " << set;
    }
    // The literal spells two backslashes before the name, and they have to come back as given.
    client.ComputerName(u"\\\\FARAWAY");
    EXPECT_TRUE(client.ComputerName() == u"\\\\FARAWAY");
}

} // namespace
