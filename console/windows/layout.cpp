#include "layout.h"

#include <algorithm>

#include <cmath>

namespace helmdesk {

namespace {

// Moves a control, keeping any size that the rule leaves as it is (negative means unchanged).
void move(TwipsRect& control, int left, int top, int width = -1, int height = -1) {
    control.left = left;
    control.top = top;
    if (width >= 0)
        control.width = width;
    if (height >= 0)
        control.height = height;
}

void place_header_row(MainWindowLayout& l, int SW) {
    move(l.lblCaption0, 90, 60);
    // Centres caption and name as one group with a 120 gap: widths 720 and 390 in an inner width
    // of 9465 give (9465 - 1230) / 2 = 4117.
    move(l.lblCaption3, (SW - (l.lblCaption3.width + l.lblComputerName.width + 120)) / 2, 60);
    move(l.lblComputerName, l.lblCaption3.left + l.lblCaption3.width + 120, 60);
}

void place_list(MainWindowLayout& l, int SW, int SH) {
    if (SW - 180 < 0 || SH - 1560 < 0)
        return;
    move(l.lstvwServices, 90, 270, SW - 180, SH - 1560);
}

void place_path_row(MainWindowLayout& l) {
    const TwipsRect& list = l.lstvwServices;
    move(l.cmdRefresh, 90, list.top + list.height + 150);
    move(l.lblCaption1, path_caption_left, l.cmdRefresh.top + 75);
    if (list.width - 1500 >= 0)
        move(l.lblData, path_box_left, l.cmdRefresh.top + 45, list.width - 1500);
}

void place_custom_row(MainWindowLayout& l) {
    move(l.txtCustMsg, l.lblData.left, l.lblData.top + l.lblData.height + 120);
    const TwipsRect& text = l.txtCustMsg;
    move(l.vscrlCustom, text.left + text.width + 15, text.top, l.vscrlCustom.width, text.height);
    move(l.lblCaption2, custom_caption_left, text.top + 120);
    move(l.cmdCustomMsg, 2670, text.top, 585, text.height);
    const TwipsRect& list = l.lstvwServices;
    move(l.cmdExit, list.left + list.width - l.cmdExit.width, text.top + 120);
    move(l.fraServiceType, l.cmdCustomMsg.left + l.cmdCustomMsg.width + 180, l.cmdCustomMsg.top - 75);
}

} // namespace

void PositionControls(MainWindowLayout& layout, int SW, int SH) {
    place_header_row(layout, SW);
    place_list(layout, SW, SH);
    place_path_row(layout);
    place_custom_row(layout);
}

TwipsSize minimum_outer_size(TwipsSize outer) {
    // The limit lies below the size it leads to, so a corrected size passes when checked again:
    // 8929 becomes 8940, while 8930 to 8939 stay as they are.
    if (outer.width < 8930)
        outer.width = 8940;
    if (outer.height < 3540)
        outer.height = 3555;
    return outer;
}

namespace {

// The start of a length on a span, moved the least that keeps it inside; its start stays inside
// when it is longer than the span.
int kept_inside(int start, int length, int span_start, int span_length) {
    return std::max(span_start, std::min(start, span_start + span_length - length));
}

} // namespace

TwipsRect popup_place(int anchor_x, int anchor_y, TwipsSize outer, const TwipsRect& screen) {
    int left = anchor_x + 600;
    int top = anchor_y - outer.height / 2;
    return {kept_inside(left, outer.width, screen.left, screen.width),
            kept_inside(top, outer.height, screen.top, screen.height), outer.width, outer.height};
}

std::vector<int> column_widths(int list_width, const std::vector<double>& relative_widths) {
    std::vector<int> widths;
    for (double relative : relative_widths)
        widths.push_back(static_cast<int>(std::lround(list_width * relative)));
    return widths;
}

} // namespace helmdesk
