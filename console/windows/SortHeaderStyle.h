// The service list's header look: the sort arrow keeps a room of its own at the section's right end,
// so a narrow caption is shortened instead of drawn under it, and it points up for an ascending sort.
#pragma once

#include <QProxyStyle>

namespace helmdesk {

class SortHeaderStyle : public QProxyStyle {
  public:
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

} // namespace helmdesk
