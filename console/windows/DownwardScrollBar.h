// A vertical scroll bar whose values run downwards: its top end is its minimum, the larger value,
// so the up arrow raises the value and the thumb starts at the bottom.
#pragma once

#include <QScrollBar>

namespace helmdesk {

class DownwardScrollBar : public QScrollBar {
  public:
    // top: the value at the top end (the larger); bottom: the value at the bottom end.
    DownwardScrollBar(int top, int bottom, QWidget* parent);

    int Value() const { return m_top + m_bottom - value(); }
    void setCodeValue(int code) { setValue(m_top + m_bottom - code); }

  private:
    int m_top;    // Value at the top end.
    int m_bottom; // Value at the bottom end.
};

} // namespace helmdesk
