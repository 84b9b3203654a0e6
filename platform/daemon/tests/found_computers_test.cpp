// What a peer on the network can make the daemon keep: names, addresses and ports are checked, and
// the list is bounded however many answers come.
#include "discovery/found_computers.h"

#include <gtest/gtest.h>

using ntsys::daemon::FoundComputers;

TEST(FoundComputers, KeepsOnlyAnswersThatCanBeNothingElse) {
    struct Case {
        const char* name;
        const char* host;
        unsigned port;
        bool kept;
    };
    const Case cases[] = {
        {"farpc", "10.1.2.3", 22, true},
        {"Far_PC-2", "192.168.0.9", 65535, true},
        {"FIFTEENCHARSXYZ", "10.0.0.1", 22, true},
        {"", "10.0.0.1", 22, false},
        {"SIXTEENCHARSXYZW", "10.0.0.1", 22, false},
        {"-oProxyCommand", "10.0.0.1", 22, false},
        {"far pc", "10.0.0.1", 22, false},
        {"far\\pc", "10.0.0.1", 22, false},
        {"far;id", "10.0.0.1", 22, false},
        {"$(id)", "10.0.0.1", 22, false},
        {"FARPC #2", "10.0.0.1", 22, false},
        {"caf\xc3\xa9", "10.0.0.1", 22, false},
        {"farpc", "-oProxyCommand=x", 22, false},
        {"farpc", "farpc.local", 22, false},
        {"farpc", "10.0.0.256", 22, false},
        {"farpc", "fe80::1", 22, false},
        {"farpc", "", 22, false},
        {"farpc", "10.0.0.1", 0, false},
        {"farpc", "10.0.0.1", 65536, false},
    };
    for (const auto& c : cases) {
        FoundComputers found;
        EXPECT_EQ(found.add(1, c.name, c.host, c.port), c.kept)
            << c.name << " at " << c.host << ":" << c.port;
        EXPECT_EQ(found.list().size(), c.kept ? 1u : 0u) << c.name;
    }
    // A name with a zero in it is cut nowhere: it is refused whole.
    FoundComputers found;
    EXPECT_FALSE(found.add(1, std::string_view("far\0pc", 6), "10.0.0.1", 22));
}

TEST(FoundComputers, OneEntryPerNameInUpperCaseAndGoneWhenRemoved) {
    FoundComputers found;
    ASSERT_TRUE(found.add(1, "farpc", "10.0.0.1", 22));
    ASSERT_TRUE(found.add(2, "FarPC", "10.0.1.1", 22)); // the same computer heard on another link
    ASSERT_TRUE(found.add(1, "alpha", "10.0.0.2", 2222));
    auto list = found.list();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "ALPHA");
    EXPECT_EQ(list[0].port, 2222);
    EXPECT_EQ(list[1].name, "FARPC");
    // A newer answer on the same link replaces the older one.
    ASSERT_TRUE(found.add(1, "ALPHA", "10.0.0.3", 22));
    EXPECT_EQ(found.list()[0].host, "10.0.0.3");
    found.remove(1, "FARPC");
    EXPECT_EQ(found.list().size(), 2u) << "still heard on the other link";
    found.remove(2, "farpc");
    ASSERT_EQ(found.list().size(), 1u);
    EXPECT_EQ(found.list()[0].name, "ALPHA");
}

TEST(FoundComputers, ManyAnswersAreBounded) {
    FoundComputers found;
    for (std::size_t i = 0; i < FoundComputers::most; ++i)
        ASSERT_TRUE(found.add(1, "PC" + std::to_string(i), "10.0.0.1", 22));
    EXPECT_FALSE(found.add(1, "ONEMORE", "10.0.0.1", 22));
    EXPECT_TRUE(found.add(1, "PC7", "10.0.0.9", 22)) << "a known computer still moves";
    found.remove(1, "PC0");
    EXPECT_TRUE(found.add(1, "ONEMORE", "10.0.0.1", 22));
    EXPECT_EQ(found.list().size(), FoundComputers::most);
}
