// What a peer on the network can make the daemon keep: names, addresses and ports are checked, and
// the list is bounded however many answers come.
#include "daemon/discovery/found_computers.h"
#include "daemon/discovery/heard_names.h"

#include <gtest/gtest.h>

#include <algorithm>

using ntsys::daemon::FoundComputers;
using ntsys::daemon::HeardNames;
using namespace std::chrono_literals;

// Each case gets a fresh FoundComputers, so no limit or earlier entry can sway the result, and the
// list must agree with what add() returned. Several cases sit on an edge: names of 15 and 16
// characters, ports 0, 65535 and 65536, an octet of 256.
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
    // The length is given because a view made from the literal alone would end at the zero and
    // hold the valid name "far".
    EXPECT_FALSE(found.add(1, std::string_view("far\0pc", 6), "10.0.0.1", 22));
}

// The checks by index rely on list() giving the computers in order of name, ALPHA before FARPC.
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
    // A newer answer from the same address moves its port; another address cannot take it.
    ASSERT_TRUE(found.add(1, "ALPHA", "10.0.0.2", 22));
    EXPECT_EQ(found.list()[0].port, 22);
    EXPECT_FALSE(found.add(1, "ALPHA", "10.0.0.3", 22));
    EXPECT_EQ(found.list()[0].host, "10.0.0.2");
    found.remove(1, "FARPC");
    EXPECT_EQ(found.list().size(), 2u) << "still heard on the other link";
    // The lower-case spelling finds the entry because remove() puts the name in upper case as
    // add() does.
    found.remove(2, "farpc");
    ASSERT_EQ(found.list().size(), 1u);
    EXPECT_EQ(found.list()[0].name, "ALPHA");
}

// 256 names over 32 addresses put exactly 8 on each, so each add stays within the per-address
// limit while the list fills up to its total limit.
TEST(FoundComputers, ManyAnswersAreBounded) {
    FoundComputers found;
    for (std::size_t i = 0; i < FoundComputers::most; ++i)
        ASSERT_TRUE(found.add(1, "PC" + std::to_string(i), "10.0." + std::to_string(i % 32) + ".1", 22));
    EXPECT_FALSE(found.add(1, "ONEMORE", "10.0.0.1", 22));
    EXPECT_TRUE(found.add(1, "PC7", "10.0.7.1", 2222)) << "a known computer still answers";
    found.remove(1, "PC0");
    EXPECT_TRUE(found.add(1, "ONEMORE", "10.0.0.1", 22));
    EXPECT_EQ(found.list().size(), FoundComputers::most);
}

// The times are passed in, so minutes of silence are tested without waiting.
TEST(FoundComputers, ForgedAnswerForAKnownNameDoesNotReplaceIt) {
    FoundComputers found;
    auto start = FoundComputers::Clock::now();
    ASSERT_TRUE(found.add(1, "FARPC", "10.0.0.1", 22, start));
    EXPECT_FALSE(found.add(1, "farpc", "10.6.6.6", 2222, start + 1s));
    // The real one answers on, and is still the one listed.
    ASSERT_TRUE(found.add(1, "FARPC", "10.0.0.1", 22, start + 100s));
    // At 200 s the real computer was last heard 100 s ago, within the 120 s limit. Had its second
    // answer not renewed the entry, it would have lapsed by now and this add would succeed.
    EXPECT_FALSE(found.add(1, "FARPC", "10.6.6.6", 22, start + 200s));
    auto list = found.list(start + 200s);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].host, "10.0.0.1");
    // Once it has been silent past the limit, the name is free for whoever answers.
    auto later = start + 100s + FoundComputers::silence_limit + 1s;
    EXPECT_TRUE(found.list(later).empty());
    ASSERT_TRUE(found.add(1, "FARPC", "10.0.0.7", 22, later));
    EXPECT_EQ(found.list(later)[0].host, "10.0.0.7");
}

// Of the 300 names only the first eight, JUNK0 to JUNK7, are kept; the checks on the second link
// depend on JUNK0 being among them and JUNK299 not.
TEST(FoundComputers, OneAddressCannotFillTheList) {
    FoundComputers found;
    auto start = FoundComputers::Clock::now();
    std::size_t kept = 0;
    for (int i = 0; i < 300; ++i)
        kept += found.add(1, "JUNK" + std::to_string(i), "10.6.6.6", 22, start) ? 1 : 0;
    EXPECT_EQ(kept, FoundComputers::most_per_address);
    // The same name heard on a second link from that address is no new name.
    EXPECT_TRUE(found.add(2, "JUNK0", "10.6.6.6", 22, start));
    // JUNK299 was refused on link 1, so here it would be a ninth name for the address.
    EXPECT_FALSE(found.add(2, "JUNK299", "10.6.6.6", 22, start));
    EXPECT_TRUE(found.add(1, "REALPC", "10.0.0.2", 22, start + 1s)) << "a computer published later";
    auto list = found.list(start + 1s);
    // JUNK0 has an entry on each of two links but is listed once, which leaves the eight names and
    // REALPC.
    EXPECT_EQ(list.size(), FoundComputers::most_per_address + 1);
    EXPECT_TRUE(std::any_of(list.begin(), list.end(), [](const auto& c) { return c.name == "REALPC"; }));
}

TEST(FoundComputers, SilentComputersGoAndFreeTheirPlaces) {
    FoundComputers found;
    auto start = FoundComputers::Clock::now();
    for (std::size_t i = 0; i < FoundComputers::most; ++i)
        ASSERT_TRUE(
            found.add(1, "PC" + std::to_string(i), "10.1." + std::to_string(i / 8) + ".1", 22, start));
    // This address has no names yet and 60 s is too short for an entry to expire, so the total
    // limit alone refuses it.
    EXPECT_FALSE(found.add(1, "NEWPC", "10.0.0.9", 22, start + 60s));
    // PC0 goes on answering; the rest fall silent.
    ASSERT_TRUE(found.add(1, "PC0", "10.1.0.1", 22, start + 100s));
    // At 121 s PC0 has been silent for 21 s and the others for 121 s, one second past the limit.
    auto later = start + FoundComputers::silence_limit + 1s;
    ASSERT_EQ(found.list(later).size(), 1u);
    EXPECT_EQ(found.list(later)[0].name, "PC0");
    EXPECT_TRUE(found.add(1, "NEWPC", "10.0.0.9", 22, later));
    EXPECT_EQ(found.list(later).size(), 2u);
}

// 301 names at 32 a round take ten rounds: nine give 288 and the tenth gives 13. The other ten
// rounds give none, as the last is at 19 s and the refresh is 30 s.
TEST(HeardNames, EveryNameGetsItsTurnAndComesAgainAfterTheRefresh) {
    HeardNames heard;
    auto start = HeardNames::Clock::now();
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(heard.add(1, "JUNK" + std::to_string(i), "local"));
    ASSERT_TRUE(heard.add(1, "REALPC", "local"));
    EXPECT_TRUE(heard.add(1, "REALPC", "local")) << "heard again";
    std::size_t taken = 0;
    bool real_taken = false;
    for (int round = 0; round < 20; ++round) {
        auto due = heard.take_due(32, start + std::chrono::seconds(round));
        taken += due.size();
        for (const auto& name : due)
            real_taken = real_taken || (name.name == "REALPC" && name.domain == "local");
    }
    EXPECT_EQ(taken, 301u) << "each once until its refresh is due";
    EXPECT_TRUE(real_taken);
    // At 50 s even the last batch, taken at 9 s, has waited 41 s, so all the names are due
    // together.
    EXPECT_EQ(heard.take_due(500, start + HeardNames::refresh + 20s).size(), 301u);
    heard.remove(1, "REALPC");
    // Exactly 30 s have passed since the previous take; the refresh limit is inclusive, so each
    // name still held is due.
    EXPECT_EQ(heard.take_due(500, start + 2 * HeardNames::refresh + 20s).size(), 300u);
}

TEST(HeardNames, IsBounded) {
    HeardNames heard;
    for (std::size_t i = 0; i < HeardNames::most; ++i)
        ASSERT_TRUE(heard.add(1, "N" + std::to_string(i), "local"));
    EXPECT_FALSE(heard.add(1, "ONEMORE", "local"));
    // The list is full, so a new key is refused; N0 on link 1 would still give true, being known
    // already.
    EXPECT_FALSE(heard.add(2, "N0", "local")) << "the same name on another link is another entry";
    heard.remove(1, "N0");
    EXPECT_TRUE(heard.add(1, "ONEMORE", "local"));
}
