// The main window's placement rules, minimum size and the custom code checks, without a screen.
#include "custom_code.h"
#include "layout.h"
#include "testing/case_names.h"

#include <gtest/gtest.h>

namespace helmdesk {

// GoogleTest finds PrintTo by the namespace of its argument, so these overloads stand in helmdesk
// itself; without them a failed comparison would print raw bytes.
void PrintTo(const TwipsRect& r, std::ostream* out) {
    *out << "{" << r.left << ", " << r.top << ", " << r.width << ", " << r.height << "}";
}
void PrintTo(const TwipsSize& s, std::ostream* out) {
    *out << s.width << " x " << s.height;
}

namespace {

// The numbers follow from each other. The list is 9525 - 180 = 9345 wide and 5685 - 1560 = 4125
// high, its right edge is 90 + 9345 = 9435, and cmdExit starts at 9435 - 1005 = 8430.
TEST(PositionControls, DesignedInnerSize) {
    MainWindowLayout l;
    PositionControls(l, 9525, 5685);
    EXPECT_EQ(l.lblCaption0, (TwipsRect{90, 60, 660, 195}));
    // Caption, gap of 120 and name make 720 + 120 + 390 = 1230 twips; centred, the pair starts at
    // (9525 - 1230) / 2 = 4147, with the half dropped.
    EXPECT_EQ(l.lblCaption3, (TwipsRect{4147, 60, 720, 195}));
    EXPECT_EQ(l.lblComputerName, (TwipsRect{4987, 60, 390, 195}));
    EXPECT_EQ(l.lstvwServices, (TwipsRect{90, 270, 9345, 4125}));
    EXPECT_EQ(l.cmdRefresh, (TwipsRect{90, 4545, 1005, 345}));
    EXPECT_EQ(l.lblCaption1, (TwipsRect{1170, 4620, 405, 195}));
    EXPECT_EQ(l.lblData, (TwipsRect{1590, 4590, 7845, 255}));
    EXPECT_EQ(l.txtCustMsg, (TwipsRect{1590, 4965, 765, 420}));
    EXPECT_EQ(l.vscrlCustom, (TwipsRect{2370, 4965, 225, 420}));
    EXPECT_EQ(l.lblCaption2, (TwipsRect{315, 5085, 1260, 195}));
    EXPECT_EQ(l.cmdCustomMsg, (TwipsRect{2670, 4965, 585, 420}));
    EXPECT_EQ(l.cmdExit, (TwipsRect{8430, 5085, 1005, 345}));
    EXPECT_EQ(l.fraServiceType, (TwipsRect{3435, 4890, 2835, 645}));
}

// The pair is the inner width and height in twips.
class PositionControlsAtSize : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(PositionControlsAtSize, ListFillsAndRightEdgesLineUp) {
    auto [SW, SH] = GetParam();
    MainWindowLayout l;
    PositionControls(l, SW, SH);
    const TwipsRect& list = l.lstvwServices;
    // At 21600 x 14400 the list is 21420 x 12840: 90 is left free on either side, and 1560 of the
    // height goes to the rows above and below.
    EXPECT_EQ(list, (TwipsRect{90, 270, SW - 180, SH - 1560}));
    EXPECT_EQ(l.lblData.left + l.lblData.width, list.left + list.width);
    EXPECT_EQ(l.cmdExit.left + l.cmdExit.width, list.left + list.width);
    EXPECT_EQ(l.txtCustMsg.top, l.lblData.top + l.lblData.height + 120);
    // The bottom row ends inside the window, with the frame's own border below it.
    EXPECT_LE(l.fraServiceType.top + l.fraServiceType.height, SH);
}

INSTANTIATE_TEST_SUITE_P(Sizes, PositionControlsAtSize,
                         ::testing::Values(std::pair{8940, 3555}, std::pair{9525, 5685},
                                           std::pair{21600, 14400}),
                         ntsys::testing::PrintedName());

TEST(PositionControls, MinimisedKeepsTheListAndPlacesTheRest) {
    MainWindowLayout l;
    PositionControls(l, 9525, 5685);
    MainWindowLayout before = l;
    // The list's rule would give a width of -180 and a height of -1560 here, so the list has to
    // keep its last rectangle, and what is placed by it stays too.
    PositionControls(l, 0, 0); // A minimised window reports no inner area.
    EXPECT_EQ(l.lstvwServices, before.lstvwServices);
    EXPECT_EQ(l.lblData, before.lblData);
    EXPECT_EQ(l.cmdExit, before.cmdExit);
    PositionControls(l, 9525, 5685);
    EXPECT_EQ(l.lstvwServices, before.lstvwServices);
    EXPECT_EQ(l.lblCaption3, before.lblCaption3);
}

TEST(PositionControls, LongComputerNameStaysCentredWithItsCaption) {
    MainWindowLayout l;
    // The label's current width is an input: PositionControls reads it and moves the pair. Here
    // 720 + 120 + 4200 = 5040, so the caption starts at (9525 - 5040) / 2 = 2242.
    l.lblComputerName.width = 4200;
    PositionControls(l, 9525, 5685);
    int pair_left = l.lblCaption3.left;
    int pair_right = l.lblComputerName.left + l.lblComputerName.width;
    // Left plus right edge equals the full width when the pair is centred; halving an odd
    // remainder may lose one twip, as in 2242 + 7282 = 9524.
    EXPECT_LE(std::abs((pair_left + pair_right) - 9525), 1);
    EXPECT_EQ(l.lblComputerName.left, l.lblCaption3.left + l.lblCaption3.width + 120);
    EXPECT_LT(l.lblCaption3.left, 4147);
}

TEST(MinimumOuterSize, SnapsBelowThresholds) {
    struct Case {
        TwipsSize outer, expected;
    };
    // Width and height are judged separately. 8930 x 3540 is left alone although it is a little
    // under 8940 x 3555; one twip less in either direction snaps to the minimum.
    for (auto [outer, expected] : {Case{{5000, 2000}, {8940, 3555}}, Case{{8930, 3540}, {8930, 3540}},
                                   Case{{8929, 3539}, {8940, 3555}}, Case{{12000, 2000}, {12000, 3555}},
                                   Case{{100, 9000}, {8940, 9000}}})
        EXPECT_EQ(minimum_outer_size(outer), expected) << outer.width << " x " << outer.height;
}

// A popup of 2100 x 1700 twips outer on a screen area of 15360 x 11520 twips (1024 x 768 pixels),
// and on a second screen to its right.
TEST(PopupPlace, BesideThePointerWhereItFitsElseMovedTheLeastOntoTheScreen) {
    const TwipsSize outer{2100, 1700};
    const TwipsRect screen{0, 0, 15360, 11520};
    const TwipsRect second{15360, 0, 15360, 11520};
    struct Case {
        const char* name;
        int x, y;
        TwipsRect area;
        TwipsRect placed;
    } cases[] = {
        {"in the middle: 600 right, centred", 6000, 5000, screen, {6600, 4150, 2100, 1700}},
        {"at the right edge", 14000, 5000, screen, {13260, 4150, 2100, 1700}},
        {"at the bottom right corner", 15345, 11505, screen, {13260, 9820, 2100, 1700}},
        {"at the top", 6000, 300, screen, {6600, 0, 2100, 1700}},
        {"on the second screen's left edge", 15400, 5000, second, {16000, 4150, 2100, 1700}},
        {"on the second screen's top right", 30700, 0, second, {28620, 0, 2100, 1700}},
        {"larger than the area", 100, 100, TwipsRect{0, 0, 1500, 1000}, {0, 0, 2100, 1700}},
    };
    // In the first case the left edge is 6000 + 600 and the top is 5000 - 1700 / 2 = 4150. At the
    // right edge 14600 + 2100 would pass 15360, so the popup moves back to 13260. One larger than
    // its area starts at the area's top left corner, not outside it.
    for (const Case& c : cases)
        EXPECT_EQ(popup_place(c.x, c.y, outer, c.area), c.placed) << c.name;
}

TEST(ColumnWidths, FollowTheRelativeWidths) {
    // Rounded to the nearest twip: 9345 x 0.26 = 2429.7 gives 2430. The shares add up to 0.86, so
    // the columns leave part of the list's width free.
    EXPECT_EQ(column_widths(9345, {0.26, 0.12, 0.07, 0.12, 0.09, 0.2}),
              (std::vector<int>{2430, 1121, 654, 1121, 841, 1869}));
    EXPECT_EQ(column_widths(0, {0.26}), (std::vector<int>{0}));
}

// The edit check runs on what was typed, and the leaving check runs on the result of the edit
// check, not on the raw text.
struct TextCase {
    std::u16string typed;
    std::u16string after_edit;
    std::u16string after_leaving;
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.typed.size() << " chars";
}

class CustomCodeText : public ::testing::TestWithParam<TextCase> {};

TEST_P(CustomCodeText, ChecksOnEditAndOnLeaving) {
    EXPECT_TRUE(custom_text_after_edit(GetParam().typed) == GetParam().after_edit);
    EXPECT_TRUE(custom_text_after_leaving(custom_text_after_edit(GetParam().typed)) ==
                GetParam().after_leaving);
}

// The edit check lets 5 pass, since a longer number may be on its way; leaving raises it to 128.
// 127.5 stays because it rounds to 128, while 255.5 would round to 256 and becomes 255. The eleven
// digits end at 128, not at the upper limit.
INSTANTIATE_TEST_SUITE_P(Cases, CustomCodeText,
                         ::testing::Values(TextCase{u"", u"128", u"128"}, TextCase{u"5", u"5", u"128"},
                                           TextCase{u"300", u"300", u"255"}, TextCase{u"200", u"200", u"200"},
                                           TextCase{u"abc", u"128", u"128"}, TextCase{u"-", u"128", u"128"},
                                           TextCase{u"127.5", u"127.5", u"127.5"},
                                           TextCase{u"255.5", u"255.5", u"255"},
                                           TextCase{u"99999999999", u"99999999999", u"128"}),
                         ntsys::testing::PrintedName());

// 128.5 goes down to 128 and 129.5 goes up to 130. Text that is no number gives no code at all
// rather than a default.
TEST(CustomCodeText, SentCodeRoundsHalvesToEven) {
    EXPECT_EQ(custom_code_of(u"127.5"), 128);
    EXPECT_EQ(custom_code_of(u"128.5"), 128);
    EXPECT_EQ(custom_code_of(u"129.5"), 130);
    EXPECT_EQ(custom_code_of(u"x"), std::nullopt);
}

} // namespace
} // namespace helmdesk
