#include "DownwardScrollBar.h"

namespace helmdesk {

// Qt counts from the top, so its position is mirrored: top end = Qt's minimum.
DownwardScrollBar::DownwardScrollBar(int top, int bottom, QWidget* parent)
    : QScrollBar(Qt::Vertical, parent), m_top(top), m_bottom(bottom) {
    setRange(bottom, top);
}

} // namespace helmdesk
