// The service list's header look: the sort arrow stands in a band of its own above the caption, so
// that every caption keeps its column's whole width, narrow as it may be; it points up for an
// ascending sort.
#pragma once

#include <QProxyStyle>

namespace helmdesk {

class SortHeaderStyle : public QProxyStyle {
  public:
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option,
                         const QWidget* widget) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

} // namespace helmdesk
