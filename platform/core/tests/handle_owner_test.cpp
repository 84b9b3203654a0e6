// The key and service-handle owners close each handle exactly once, whatever moves it between them,
// and never close what they gave up.
#include <ntsys/handle_owner.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records the handles in the order they were closed. It is global because the closing function is
// a template argument and can carry no state, so SetUp must empty it before each test.
std::vector<int*> closed;
void close_fake(int* handle) {
    closed.push_back(handle);
}
using Owner = ntsys::HandleOwner<int*, &close_fake>;

int first = 1, second = 2;

class HandleOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(HandleOwnerTest, ClosesOnceWhenItGoes) {
    { Owner owner(&first); }
    { Owner empty; }
    // A single entry also proves that the empty owner closed nothing.
    EXPECT_EQ(closed, std::vector<int*>{&first});
}

TEST_F(HandleOwnerTest, MoveHandsTheHandleOverAndClosesWhatItReplaces) {
    {
        Owner a(&first);
        Owner b(std::move(a));
        // Were the source not emptied, first would be closed twice at the end of the block.
        EXPECT_EQ(a, nullptr);
        EXPECT_EQ(b.get(), &first);
        Owner c(&second);
        c = std::move(b);
        // Assignment closes the replaced handle at once, not when the block ends. Then only c
        // holds a handle, so first is closed once.
        EXPECT_EQ(closed, std::vector<int*>{&second});
        EXPECT_EQ(c.get(), &first);
    }
    EXPECT_EQ(closed, (std::vector<int*>{&second, &first}));
}

TEST_F(HandleOwnerTest, ReleaseGivesUpWithoutClosing) {
    {
        Owner owner(&first);
        EXPECT_EQ(owner.release(), &first);
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(closed.empty());
}

TEST_F(HandleOwnerTest, PutAndResetCloseTheHandleHeldBefore) {
    Owner owner(&first);
    *owner.put() = &second;
    // Checked before reset(), so it is put() itself that must have closed first.
    EXPECT_EQ(closed, std::vector<int*>{&first});
    owner.reset();
    EXPECT_EQ(closed, (std::vector<int*>{&first, &second}));
    EXPECT_EQ(owner, nullptr);
}

} // namespace
