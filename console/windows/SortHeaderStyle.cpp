#include "SortHeaderStyle.h"

#include <QStyleOptionHeader>

namespace helmdesk {

namespace {

const QStyleOptionHeader* sorted_header(const QStyleOption* option) {
    auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
    return header && header->sortIndicator != QStyleOptionHeader::None ? header : nullptr;
}

// The arrow's square at the right end of the section, inside the style's margin.
QRect arrow_rect(const QStyleOptionHeader& header, int margin) {
    int side = std::max(header.rect.height() / 3, 5);
    return QRect(header.rect.right() - margin - side + 1, header.rect.center().y() - side / 2, side, side);
}

} // namespace

QRect SortHeaderStyle::subElementRect(SubElement element, const QStyleOption* option,
                                      const QWidget* widget) const {
    const QStyleOptionHeader* header = sorted_header(option);
    if (!header || (element != SE_HeaderArrow && element != SE_HeaderLabel))
        return QProxyStyle::subElementRect(element, option, widget);
    int margin = pixelMetric(PM_HeaderMargin, option, widget);
    QRect arrow = arrow_rect(*header, margin);
    if (element == SE_HeaderArrow)
        return arrow;
    QRect label = QProxyStyle::subElementRect(SE_HeaderLabel, option, widget);
    label.setRight(std::min(label.right(), arrow.left() - margin - 1));
    return label;
}

void SortHeaderStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    const QStyleOptionHeader* header = sorted_header(option);
    if (element != CE_HeaderLabel || !header) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // A caption too long for the room left beside the arrow ends in an ellipsis, not a cut letter.
    QStyleOptionHeader label(*header);
    label.text = label.fontMetrics.elidedText(label.text, Qt::ElideRight, label.rect.width());
    QProxyStyle::drawControl(element, &label, painter, widget);
}

void SortHeaderStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    const QStyleOptionHeader* header = sorted_header(option);
    if (element != PE_IndicatorHeaderArrow || !header) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The header view marks an ascending sort as SortDown; the list shows it as an upward arrow.
    QStyleOption arrow(*option);
    bool ascending = header->sortIndicator == QStyleOptionHeader::SortDown;
    QProxyStyle::drawPrimitive(ascending ? PE_IndicatorArrowUp : PE_IndicatorArrowDown, &arrow, painter,
                               widget);
}

} // namespace helmdesk
