#include "SortHeaderStyle.h"

#include <QPainter>
#include <QStyleOptionHeader>

namespace helmdesk {

namespace {

// The sort arrow's size and the band above the captions that holds it, in pixels: every section
// keeps the band, so a caption neither moves nor loses room when its column becomes the sorted one.
constexpr int arrow_width = 7;
constexpr int arrow_height = 4;
constexpr int arrow_band = arrow_height + 1;

const QStyleOptionHeader* header_of(const QStyleOption* option) {
    return qstyleoption_cast<const QStyleOptionHeader*>(option);
}

} // namespace

QSize SortHeaderStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                        const QWidget* widget) const {
    QSize contents = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_HeaderSection)
        contents.rheight() += arrow_band;
    return contents;
}

QRect SortHeaderStyle::subElementRect(SubElement element, const QStyleOption* option,
                                      const QWidget* widget) const {
    const QStyleOptionHeader* header = header_of(option);
    if (!header || (element != SE_HeaderArrow && element != SE_HeaderLabel))
        return QProxyStyle::subElementRect(element, option, widget);
    if (element == SE_HeaderArrow) {
        // Centred above the caption, clear of the section's top edge.
        return QRect(header->rect.center().x() - arrow_width / 2, header->rect.top() + 1, arrow_width,
                     arrow_height);
    }
    // The caption keeps the whole width, as in a column that is not sorted, below the arrow's band.
    QStyleOptionHeader unsorted(*header);
    unsorted.sortIndicator = QStyleOptionHeader::None;
    QRect label = QProxyStyle::subElementRect(SE_HeaderLabel, &unsorted, widget);
    label.setTop(label.top() + arrow_band);
    return label;
}

// The base style lays a section out with its own rectangles, so the section is drawn here, part by
// part, with this style's.
void SortHeaderStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    const QStyleOptionHeader* header = header_of(option);
    if (element != CE_Header || !header) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    painter->save();
    painter->setClipRect(header->rect, Qt::IntersectClip);
    drawControl(CE_HeaderSection, header, painter, widget);
    QStyleOptionHeader part(*header);
    part.rect = subElementRect(SE_HeaderLabel, header, widget);
    if (part.rect.isValid())
        drawControl(CE_HeaderLabel, &part, painter, widget);
    if (header->sortIndicator != QStyleOptionHeader::None) {
        part.rect = subElementRect(SE_HeaderArrow, header, widget);
        drawPrimitive(PE_IndicatorHeaderArrow, &part, painter, widget);
    }
    painter->restore();
}

void SortHeaderStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    const QStyleOptionHeader* header = header_of(option);
    if (element != PE_IndicatorHeaderArrow || !header || header->sortIndicator == QStyleOptionHeader::None) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The header view marks an ascending sort as SortDown; the list shows it as an upward arrow.
    bool ascending = header->sortIndicator == QStyleOptionHeader::SortDown;
    QRect r = option->rect;
    QPolygon arrow;
    if (ascending)
        arrow << QPoint(r.left(), r.bottom()) << QPoint(r.right(), r.bottom())
              << QPoint(r.center().x(), r.top());
    else
        arrow << QPoint(r.left(), r.top()) << QPoint(r.right(), r.top())
              << QPoint(r.center().x(), r.bottom());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    painter->setPen(option->palette.color(QPalette::ButtonText));
    painter->setBrush(option->palette.color(QPalette::ButtonText));
    painter->drawPolygon(arrow);
    painter->restore();
}

} // namespace helmdesk
