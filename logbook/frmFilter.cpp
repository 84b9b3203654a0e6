/*
 * Lets the user choose which entries the list shows and turns the choice into an EntryFilter. The
 * constructor builds the controls and show_filter fills them from the filter in use; the Clear
 * button fills them again from a fresh EntryFilter and changes nothing else. OK runs accept, which
 * has ReadFilter turn the controls back into a filter, with number_in parsing the two numeric
 * fields. The result is stored just when that parse succeeds, so the caller should read Filter()
 * after the dialog was accepted.
 */
#include "frmFilter.h"

#include "frmLogbook.h"
#include "window_look.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace logbook {

namespace {

const char* const type_captions[5] = {"&Information", "&Warning", "&Error", "&Success Audit",
                                      "F&ailure Audit"};
// Runs parallel to type_captions and chkType: index i means the same type in the three arrays, so
// a reordering must touch them together.
const WORD type_bits[5] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE, EVENTLOG_ERROR_TYPE,
                           EVENTLOG_AUDIT_SUCCESS, EVENTLOG_AUDIT_FAILURE};

// The caption becomes the box's buddy, so its Alt key puts the focus in the box. Positions are in
// twips, and the label sits 30 lower than the box to line up with its text.
QLineEdit* field(QWidget* parent, const char* name, const char* caption, int top) {
    QLabel* label = helmdesk::make_label(parent, "lblCaption", caption);
    helmdesk::place(label, {2520, top + 30, 1050, 225});
    auto* box = new QLineEdit(parent);
    label->setBuddy(box);
    box->setObjectName(name);
    helmdesk::place(box, {3600, top, 2400, 300});
    return box;
}

// Starts at the present moment, which is what the user sees on checking a date that the filter did
// not set.
QDateTimeEdit* date_box(QWidget* parent, const char* name, int top) {
    auto* box = new QDateTimeEdit(QDateTime::currentDateTime(), parent);
    box->setObjectName(name);
    box->setDisplayFormat("yyyy-MM-dd HH:mm:ss");
    box->setCalendarPopup(true);
    helmdesk::place(box, {1320, top, 2400, 300});
    return box;
}

} // namespace

// Refuses text that is empty, holds a sign or other non-digit, or exceeds the limit. "0x1F" gives
// 31 and "010" gives 10, while "0x" alone and "70000" against a limit of 65535 give none.
std::optional<DWORD> number_in(const QString& text, DWORD limit) {
    // Decimal, or hexadecimal after 0x as the tools take ids; a leading 0 is not octal here.
    QString digits = text.trimmed();
    int base = 10;
    if (digits.startsWith("0x", Qt::CaseInsensitive)) {
        digits = digits.mid(2);
        base = 16;
    }
    auto is_digit = [base](QChar c) {
        return (c >= '0' && c <= '9') || (base == 16 && QString("abcdefABCDEF").contains(c));
    };
    // The digits are checked by hand because toULongLong would also take a leading plus sign. A
    // number too long for 64 bits passes this check, but the conversion then sets ok to false.
    bool ok = !digits.isEmpty() && std::all_of(digits.begin(), digits.end(), is_digit);
    qulonglong value = ok ? digits.toULongLong(&ok, base) : 0;
    if (!ok || value > limit)
        return std::nullopt;
    return static_cast<DWORD>(value);
}

frmFilter::frmFilter(frmLogbook& owner, const EntryFilter& current) : QDialog(&owner) {
    setObjectName("frmFilter");
    setWindowTitle("Filter");
    setFont(helmdesk::console_font());
    chkFrom = new QCheckBox("&From:", this);
    chkFrom->setObjectName("chkFrom");
    helmdesk::place(chkFrom, {120, 150, 1150, 255});
    dtpFrom = date_box(this, "dtpFrom", 120);
    chkTo = new QCheckBox("&Through:", this);
    chkTo->setObjectName("chkTo");
    helmdesk::place(chkTo, {120, 510, 1150, 255});
    dtpTo = date_box(this, "dtpTo", 480);
    auto* types = new QGroupBox("Types", this);
    types->setObjectName("fraTypes");
    helmdesk::place(types, {120, 900, 2250, 1830});
    for (int i = 0; i < 5; ++i) {
        chkType[i] = new QCheckBox(type_captions[i], types);
        chkType[i]->setObjectName(QString("chkType%1").arg(i));
        helmdesk::place(chkType[i], {150, 270 + i * 300, 1950, 255});
    }
    txtSource = field(this, "txtSource", "S&ource:", 900);
    txtCategory = field(this, "txtCategory", "&Category:", 1260);
    txtEventId = field(this, "txtEventId", "E&vent ID:", 1620);
    txtUser = field(this, "txtUser", "&User:", 1980);
    txtComputer = field(this, "txtComputer", "Co&mputer:", 2340);
    auto* ok = helmdesk::make_button(this, "cmdOK", "OK");
    helmdesk::place(ok, {2100, 2940, 1125, 345});
    ok->setDefault(true);
    auto* cancel = helmdesk::make_button(this, "cmdCancel", "Cancel");
    helmdesk::place(cancel, {3345, 2940, 1125, 345});
    auto* clear = helmdesk::make_button(this, "cmdClear", "C&lear");
    helmdesk::place(clear, {4590, 2940, 1125, 345});
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Resets the controls and leaves the dialog open; the list's filter stays as it is until OK.
    connect(clear, &QPushButton::clicked, this, [this] { show_filter({}); });
    setFixedSize(ntsys::ui::twips_to_pixels_x(6120), ntsys::ui::twips_to_pixels_y(3420));
    show_filter(current);
}

// An absent date just unchecks its box and leaves the date standing there, so checking it again
// brings that date back.
void frmFilter::show_filter(const EntryFilter& filter) {
    chkFrom->setChecked(filter.from.has_value());
    if (filter.from)
        dtpFrom->setDateTime(QDateTime::fromSecsSinceEpoch(*filter.from));
    chkTo->setChecked(filter.to.has_value());
    if (filter.to)
        dtpTo->setDateTime(QDateTime::fromSecsSinceEpoch(*filter.to));
    for (int i = 0; i < 5; ++i)
        chkType[i]->setChecked((filter.types & type_bits[i]) != 0);
    txtSource->setText(QString::fromStdString(filter.source));
    // An absent number shows as an empty field, which keeps it apart from 0, a value one can
    // filter on.
    txtCategory->setText(filter.category ? QString::number(*filter.category) : QString());
    txtEventId->setText(filter.event_id ? QString::number(*filter.event_id) : QString());
    txtUser->setText(QString::fromStdString(filter.user));
    txtComputer->setText(QString::fromStdString(filter.computer));
}

// Fields are checked in order, category before event ID, and the first that fails is named in
// wrong_field. The stored result is not touched.
std::optional<EntryFilter> frmFilter::ReadFilter(QString& wrong_field) const {
    EntryFilter filter;
    // Begins with no bits, so the result holds just the checked types. Warning (2) and Error (1)
    // together give 3.
    filter.types = 0;
    for (int i = 0; i < 5; ++i) {
        if (chkType[i]->isChecked())
            filter.types |= type_bits[i];
    }
    // The picker shows local time; the filter takes seconds since 1970 in UTC. An unchecked box
    // leaves that end of the range open.
    if (chkFrom->isChecked())
        filter.from = static_cast<DWORD>(dtpFrom->dateTime().toSecsSinceEpoch());
    if (chkTo->isChecked())
        filter.to = static_cast<DWORD>(dtpTo->dateTime().toSecsSinceEpoch());
    filter.source = txtSource->text().trimmed().toStdString();
    filter.user = txtUser->text().trimmed().toStdString();
    filter.computer = txtComputer->text().trimmed().toStdString();
    if (!txtCategory->text().trimmed().isEmpty()) {
        filter.category = number_in(txtCategory->text(), 0xFFFF);
        if (!filter.category) {
            wrong_field = "Category";
            return std::nullopt;
        }
    }
    if (!txtEventId->text().trimmed().isEmpty()) {
        filter.event_id = number_in(txtEventId->text(), 0xFFFFFFFFu);
        if (!filter.event_id) {
            wrong_field = "Event ID";
            return std::nullopt;
        }
    }
    return filter;
}

// On a field that does not parse, returns without calling QDialog::accept, so the dialog stays
// open with the user's input intact.
void frmFilter::accept() {
    QString wrong;
    auto filter = ReadFilter(wrong);
    if (!filter) {
        std::string text = wrong.toStdString() + " must be a number.";
        MessageBoxA(ntsys::ui::hwnd_of(this), text.c_str(), "Logbook", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    m_result = *filter;
    QDialog::accept();
}

} // namespace logbook
