/*
 * Shows one log entry in a dialog and steps to its neighbours. ShowRow does the work: it gets the
 * record from the main window's model, fills the fields, keeps the raw data in m_data and has the
 * main window select the same row. The Previous and Next buttons and Reshow all end in ShowRow,
 * while the Bytes and Words buttons only redraw m_data. The constructor lays everything out in
 * twips.
 */
#include "frmDetail.h"

#include "entry_text.h"
#include "frmLogbook.h"
#include "window_look.h"

#include <ntsys/qtui.h>

#include <QButtonGroup>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>

namespace logbook {

namespace {

// The order must match the values array in ShowRow. The first four form the left column, the rest
// the right one.
const char* const captions[8] = {
    "Date:", "Time:", "User:", "Computer:", "Event ID:", "Source:", "Type:", "Category:"};

QPlainTextEdit* make_text(QWidget* parent, const char* name, bool fixed) {
    auto* text = new QPlainTextEdit(parent);
    text->setObjectName(name);
    text->setReadOnly(true);
    if (fixed) {
        // Columns of hex line up only in a face of one width.
        QFont font = parent->font();
        // The families are tried in this order; the style hint and fixed pitch guide Qt's choice
        // when neither is installed.
        font.setFamilies({"Liberation Mono", "DejaVu Sans Mono"});
        font.setStyleHint(QFont::Monospace);
        font.setFixedPitch(true);
        text->setFont(font);
        // A wrapped line would break the dump's columns, so long lines scroll sideways.
        text->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    return text;
}

} // namespace

frmDetail::frmDetail(frmLogbook& owner) : QDialog(&owner), m_owner(owner) {
    setObjectName("frmDetail");
    setWindowTitle("Event Detail");
    setFont(helmdesk::console_font());
    // Two columns of four fields, caption and value, as the window was drawn in twips.
    for (int i = 0; i < 8; ++i) {
        // Field 5 gets left 3720 and top 120 + 1 * 255 = 375; its value starts 1080 further right,
        // at 4800.
        int left = i < 4 ? 120 : 3720, top = 120 + (i % 4) * 255;
        helmdesk::place(helmdesk::make_label(this, "lblCaption", captions[i]), {left, top, 1050, 225});
        lblField[i] = helmdesk::make_label(this, qPrintable(QString("lblField%1").arg(i)), "");
        lblField[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        helmdesk::place(lblField[i], {left + 1080, top, 2460, 225});
    }
    helmdesk::place(helmdesk::make_label(this, "lblDescription", "Description:"), {120, 1170, 1500, 225});
    txtDescription = make_text(this, "txtDescription", false);
    helmdesk::place(txtDescription, {120, 1410, 7200, 1650});
    helmdesk::place(helmdesk::make_label(this, "lblData", "Data:"), {120, 3150, 600, 225});
    optBytes = new QRadioButton("&Bytes", this);
    optBytes->setObjectName("optBytes");
    helmdesk::place(optBytes, {840, 3135, 900, 255});
    optWords = new QRadioButton("&Words", this);
    optWords->setObjectName("optWords");
    helmdesk::place(optWords, {1800, 3135, 900, 255});
    optBytes->setChecked(true);
    auto* group = new QButtonGroup(this);
    group->addButton(optBytes);
    group->addButton(optWords);
    // buttonClicked comes from clicks and not from setChecked, so setting the initial choice draws
    // nothing.
    connect(group, &QButtonGroup::buttonClicked, this, [this] { show_data(); });
    txtData = make_text(this, "txtData", true);
    helmdesk::place(txtData, {120, 3420, 7200, 1500});
    cmdClose = helmdesk::make_button(this, "cmdClose", "Close");
    helmdesk::place(cmdClose, {3600, 5040, 1125, 345});
    cmdPrevious = helmdesk::make_button(this, "cmdPrevious", "&Previous");
    helmdesk::place(cmdPrevious, {4845, 5040, 1125, 345});
    cmdNext = helmdesk::make_button(this, "cmdNext", "&Next");
    helmdesk::place(cmdNext, {6195, 5040, 1125, 345});
    cmdClose->setDefault(true);
    connect(cmdClose, &QPushButton::clicked, this, [this] { close(); });
    connect(cmdPrevious, &QPushButton::clicked, this, [this] { cmdPrevious_Click(); });
    connect(cmdNext, &QPushButton::clicked, this, [this] { cmdNext_Click(); });
    // Right and bottom margins are 120 twips, like the left and top: 120 + 7200 + 120 = 7440
    // across, and 5040 + 345 + 120 = 5505 down.
    setFixedSize(ntsys::ui::twips_to_pixels_x(7440), ntsys::ui::twips_to_pixels_y(5505));
}

// If the record cannot be read, the dialog keeps showing the previous entry and m_row stays with
// it.
void frmDetail::ShowRow(int row) {
    EntryModel& model = m_owner.model();
    const EventRecord* record = model.record_at(row);
    if (!record)
        return;
    m_row = row;
    EventRecord copy = *record; // The model's page cache may move on while this one is shown.
    // The model gives out a const reference, but making texts fills the name maps, so a copy is
    // needed. Names found here last only for this call.
    LogNaming naming = model.naming();
    EntryTexts texts = naming.texts(copy);
    const QString values[8] = {texts.date,
                               texts.time,
                               texts.user,
                               texts.computer,
                               texts.event,
                               texts.source,
                               type_name(copy.header.EventType),
                               texts.category};
    for (int i = 0; i < 8; ++i)
        lblField[i]->setText(values[i]);
    txtDescription->setPlainText(naming.description(copy));
    // Kept so that switching between bytes and words needs no record from the model.
    m_data = copy.data;
    show_data();
    cmdPrevious->setEnabled(row > 0);
    // On the last row fetched, Next stays enabled while the model may have more, and cmdNext_Click
    // fetches them.
    cmdNext->setEnabled(row + 1 < model.rowCount() || model.canFetchMore({}));
    m_owner.SelectRow(row);
}

// Goes by the main window's selection and not by m_row, whose entry may have moved since. With
// nothing selected the dialog is left alone.
void frmDetail::Reshow() {
    int row = m_owner.SelectedRow();
    if (row >= 0)
        ShowRow(row);
}

void frmDetail::show_data() {
    txtData->setPlainText(optWords->isChecked() ? words_view(m_data) : bytes_view(m_data));
}

// Checking a button from code sends no buttonClicked, so the data must be redrawn here.
void frmDetail::ShowWords(bool words) {
    (words ? optWords : optBytes)->setChecked(true);
    show_data();
}

QString frmDetail::DescriptionText() const {
    return txtDescription->toPlainText();
}

QString frmDetail::DataText() const {
    return txtData->toPlainText();
}

void frmDetail::cmdPrevious_Click() {
    // Guards the first row even if the call does not come from the button.
    if (m_row > 0)
        ShowRow(m_row - 1);
}

void frmDetail::cmdNext_Click() {
    EntryModel& model = m_owner.model();
    // Fetching comes first because it can raise the row count. On row 99 of 100, a page of 30 more
    // makes row 100 available; if nothing comes, the dialog stays where it is.
    if (m_row + 1 >= model.rowCount() && model.canFetchMore({}))
        model.fetchMore({});
    if (m_row + 1 < model.rowCount())
        ShowRow(m_row + 1);
}

} // namespace logbook
