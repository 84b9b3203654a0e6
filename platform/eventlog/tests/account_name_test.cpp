// LookupAccountSidA names an entry's user as the computer that holds the log knows it.
#include "eventlog/tests/eventlog_test_support.h"
#include "testing/test_instance.h"

#include <gtest/gtest.h>

#include <pwd.h>

#include <cstring>

using ntsys::testing::TestInstance;

namespace {

// The SID an entry carries for a user id: revision 1, two sub-authorities, authority 5, 21 and uid.
std::string sid_of(DWORD uid) {
    // Eight bytes of revision, count and authority, then two sub-authorities of four bytes each:
    // 16 in all, the size uid_of_sid expects.
    std::string sid(16, '\0');
    sid[0] = 1;
    sid[1] = 2;
    sid[7] = 5;
    DWORD sub[2] = {21, uid};
    std::memcpy(sid.data() + 8, sub, sizeof sub);
    return sid;
}

TEST(AccountNames, NamesTheUserOnTheLogsComputer) {
    TestInstance instance({"--computer-name", "namebox"});
    ASSERT_EQ(eventlog_test::report("Namer", {}), 0u);
    auto records = eventlog_test::read_log("Application", EVENTLOG_FORWARDS_READ);
    ASSERT_EQ(records.size(), 1u);
    char name[64], domain[64];
    DWORD name_size = sizeof name, domain_size = sizeof domain;
    SID_NAME_USE use{};
    ASSERT_TRUE(
        LookupAccountSidA(nullptr, records[0].user_sid.data(), name, &name_size, domain, &domain_size, &use))
        << GetLastError();
    // The sizes went in as whole buffer sizes and come back as text lengths without the ending
    // zero, so they can build the strings directly.
    EXPECT_EQ(std::string(name, name_size), ::getpwuid(::getuid())->pw_name);
    EXPECT_EQ(std::string(domain, domain_size), "NAMEBOX");
    EXPECT_EQ(use, SidTypeUser);

    // Too little room: the sizes needed, with the zero.
    std::string nobody = sid_of(::getpwnam("nobody")->pw_uid);
    // The call before overwrote both sizes, so they are set again. Two bytes cannot hold "nobody",
    // which needs six letters and a zero: 7.
    name_size = 2;
    domain_size = sizeof domain;
    EXPECT_FALSE(LookupAccountSidA(nullptr, nobody.data(), name, &name_size, domain, &domain_size, &use));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(name_size, 7u);

    struct Case {
        const char* what;
        // The second SID has one sub-authority, 18, and no user id. Its length is given as 16
        // because the text would otherwise end at the first zero byte.
        std::string sid;
    } unknown[] = {
        {"an id no account has", sid_of(0xFFFFFFF0u)},
        {"another kind of SID", std::string("\x01\x01\0\0\0\0\0\x05\x12\0\0\0\0\0\0\0", 16)},
    };
    for (auto& c : unknown) {
        // A call may change the sizes, so no case relies on what the one before left.
        name_size = sizeof name;
        domain_size = sizeof domain;
        EXPECT_FALSE(LookupAccountSidA(nullptr, c.sid.data(), name, &name_size, domain, &domain_size, &use))
            << c.what;
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NONE_MAPPED)) << c.what;
    }
}

} // namespace
