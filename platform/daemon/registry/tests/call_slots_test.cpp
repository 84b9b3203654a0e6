// A place taken for an ordinary caller's call is given back however the call ends, a throw included.
#include "daemon/registry/call_slots.h"

#include <gtest/gtest.h>

#include <stdexcept>

using ntsys::daemon::CallSlot;
using ntsys::daemon::CallSlots;

TEST(CallSlots, APlaceComesBackWhenTheCallThrows) {
    CallSlots slots(1);
    EXPECT_THROW(
        {
            CallSlot slot(slots);
            throw std::runtime_error("call failed");
        },
        std::runtime_error);
    ASSERT_TRUE(slots.try_acquire()) << "the place was lost with the throw";
    slots.release();
}
