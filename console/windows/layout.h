// Placement rules of the main window, as plain functions of twips so they run without a screen.
#pragma once

#include <vector>

namespace helmdesk {

struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const TwipsRect&) const = default;
};

struct TwipsSize {
    int width = 0;
    int height = 0;
    bool operator==(const TwipsSize&) const = default;
};

// Left edges, in twips, that the rules give the path row and the custom code row: the two captions
// that size themselves to their text must end before the box to their right.
constexpr int path_caption_left = 1170;
constexpr int custom_caption_left = 315;
constexpr int path_box_left = 1590;

// The main window's controls that the rules move; each starts at its designed place.
struct MainWindowLayout {
    TwipsRect lblCaption0{120, 120, 660, 195};
    TwipsRect lblCaption3{3690, 120, 720, 195};
    TwipsRect lblComputerName{4470, 120, 390, 195};
    TwipsRect lstvwServices{90, 330, 9285, 4185};
    TwipsRect cmdRefresh{90, 4650, 1005, 345};
    TwipsRect lblCaption1{1230, 4740, 405, 195};
    TwipsRect lblData{1680, 4710, 7665, 255};
    TwipsRect lblCaption2{330, 5220, 1260, 195};
    TwipsRect txtCustMsg{1680, 5070, 765, 420};
    TwipsRect vscrlCustom{2460, 5070, 225, 435};
    TwipsRect cmdCustomMsg{2730, 5070, 585, 435};
    TwipsRect fraServiceType{4410, 4980, 2835, 645};
    TwipsRect cmdExit{8310, 5190, 1005, 345};
};

// Places every control from the inner width SW and height SH, rule after rule; a rule that would
// give a negative size (a minimised window) is skipped and the control stays where it was.
void PositionControls(MainWindowLayout& layout, int SW, int SH);

// The outer size a resize must end at: below 8930 wide it becomes 8940, below 3540 high 3555.
TwipsSize minimum_outer_size(TwipsSize outer);

// Where the action popup's outer frame goes: 600 twips right of the pointer and centred on it
// vertically, moved the least that keeps it whole on the screen's area (one larger than the area
// keeps its top left corner on it).
TwipsRect popup_place(int anchor_x, int anchor_y, TwipsSize outer, const TwipsRect& screen);

// Column widths for a list of the given width from the kept relative widths (fractions of it).
std::vector<int> column_widths(int list_width, const std::vector<double>& relative_widths);

} // namespace helmdesk
