// The console's computer list over the browse list of a real daemon.
#include "NTServers.h"

#include "testing/msgbox_log.h"
#include "testing/two_computers.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using helmdesk::NTServers;
using helmdesk::Variant;
using ntsys::testing::TwoComputers;

// Anything other than an array yields one made-up name, so a wrong kind of result cannot pass for
// an empty list.
std::vector<std::u16string> names_of(const Variant& result) {
    std::vector<std::u16string> names;
    const auto* array = result.array();
    if (!array)
        return {u"(no array)"};
    // An empty list must still have a dimension: lower 1 and count 0 make the upper bound 0 and
    // the loop does not run, while an array without dimensions gives nullopt and fails here.
    EXPECT_EQ(array->lower_bound(1), 1);
    for (std::int32_t i = 1; i <= array->upper_bound(1).value_or(0); ++i)
        names.push_back(*array->at({i})->text());
    return names;
}

using Names = std::vector<std::u16string>;

} // namespace

TEST(NTServers, MarksTheLocalComputerOnceListedInAnyCase) {
    TwoComputers computers;
    TwoComputers::map_value("homepc", "Host", "localhost"); // listed again, in another case
    // Begins with the local name but is a different one, so it must stay unmarked.
    TwoComputers::map_value("HomePC2", "Host", "localhost");
    EXPECT_EQ(names_of(NTServers().GetServers()), (Names{u"HOMEPC (Local)", u"FARPC", u"HomePC2"}));
}

TEST(NTServers, LocalComputerAloneIsOneMarkedEntry) {
    ntsys::testing::TestInstance instance({"--computer-name", "lonepc"});
    EXPECT_EQ(names_of(NTServers().GetServers()), Names{u"LONEPC (Local)"});
}

TEST(NTServers, NoDaemonGivesNoEntriesAndNoMessage) {
    char pattern[] = "/tmp/ntsys-nodaemon-XXXXXX";
    std::string root = ::mkdtemp(pattern);
    ::setenv("NTSYS_ROOT", root.c_str(), 1);
    std::string boxes = root + "/boxes.jsonl";
    ::setenv("NTSYS_MSGBOX_LOG", boxes.c_str(), 1);
    EXPECT_EQ(names_of(NTServers().GetServers()), Names{});
    EXPECT_TRUE(ntsys::testing::read_msgbox_log(boxes).empty());
    // rmdir removes only an empty directory, so a log file must go first.
    std::remove(boxes.c_str());
    ::rmdir(root.c_str());
}
