// The windows' face and sizes fitted to the room a layout leaves for a text.
#include <ntsys/qtui.h>

#include <QFontMetrics>

namespace ntsys::ui {

namespace {

// The layouts were drawn for a small sans-serif of these proportions; the first is the one the suite
// installs, the others are metric twins found on many machines. A machine with none of them gets
// its own sans-serif, which fit_font sizes down where the room is tight.
const QStringList& window_families() {
    static const QStringList families{QStringLiteral("Liberation Sans"), QStringLiteral("Nimbus Sans"),
                                      QStringLiteral("Arial"), QStringLiteral("Helvetica")};
    return families;
}

constexpr double fit_step_points = 0.25;

bool fits(const QFont& font, const QList<TextRoom>& rooms) {
    for (const TextRoom& room : rooms)
        if (text_width(font, room.text) > room.pixels)
            return false;
    return true;
}

} // namespace

QFont window_font(double points, bool bold) {
    QFont font;
    font.setFamilies(window_families());
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

int text_width(const QFont& font, const QString& text) {
    // Measured as a label measures its one line, with an access key's "&" left out.
    QRect room(0, 0, 1 << 20, 1 << 20);
    return QFontMetrics(font)
        .boundingRect(room, Qt::AlignLeft | Qt::AlignTop | Qt::TextShowMnemonic, text)
        .width();
}

QFont fit_font(QFont font, const QList<TextRoom>& rooms) {
    const double smallest = font.pointSizeF() / 2;
    while (!fits(font, rooms) && font.pointSizeF() - fit_step_points >= smallest)
        font.setPointSizeF(font.pointSizeF() - fit_step_points);
    return font;
}

} // namespace ntsys::ui
