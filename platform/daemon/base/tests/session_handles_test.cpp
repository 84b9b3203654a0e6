// A connection's handles: past the cap an open fails as a full handle table does and the held ones
// still work; a closed or foreign id is an invalid handle, and closing gives back what it held.
#include "daemon/base/session_handles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ntsys::daemon::SessionHandles;

TEST(SessionHandles, PastTheCapAnOpenFailsAndTheOthersStay) {
    SessionHandles<std::string> handles(3, "test handle");
    std::vector<std::uint64_t> ids;
    for (const char* name : {"a", "b", "c"})
        ids.push_back(handles.add(name).value());
    auto past = handles.add("d");
    ASSERT_TRUE(past.is_error());
    EXPECT_TRUE(past.error().is_win32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(handles.room().is_error());
    ASSERT_NE(handles.find(ids[1]), nullptr);
    EXPECT_EQ(*handles.find(ids[1]), "b");

    EXPECT_EQ(handles.take(ids[0]).value(), "a");
    EXPECT_FALSE(handles.add("d").is_error()) << "a closed handle makes room";
}

TEST(SessionHandles, AClosedOrForeignIdIsNoHandle) {
    SessionHandles<int> mine(10, "test handle");
    SessionHandles<int> other(10, "test handle");
    std::uint64_t id = mine.add(7).value();
    std::uint64_t foreign = other.add(8).value();
    EXPECT_NE(id, foreign);
    EXPECT_EQ(mine.find(foreign), nullptr);
    ASSERT_FALSE(mine.take(id).is_error());
    EXPECT_EQ(mine.find(id), nullptr);
    auto again = mine.take(id);
    ASSERT_TRUE(again.is_error());
    EXPECT_TRUE(again.error().is_win32(ERROR_INVALID_HANDLE));
}
