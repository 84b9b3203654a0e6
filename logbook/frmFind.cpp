/*
 * Searches the entries' descriptions for a text, from the selected row up or down the list. The
 * dialog passes its text, case and direction to find_entry, which walks the model's rows, fetches
 * further pages when a downward search runs off the end, and returns a row number. The dialog then
 * selects that row in the main window, and since each search begins beside the selection, pressing
 * Find Next again carries on from the last hit.
 */
#include "frmFind.h"

#include "frmLogbook.h"
#include "window_look.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>

namespace logbook {

namespace {

// Rows between two looks at the cancel button.
constexpr int rows_per_step = 50;

} // namespace

// The selected row itself is not looked at, and the search does not wrap round. Upward from row 0
// the first row would be -1, so the loop never runs and the result is -1.
int find_entry(frmLogbook& window, const QString& text, bool match_case, FindDirection direction,
               int show_after_ms) {
    EntryModel& model = window.model();
    int step = direction == FindDirection::Down ? 1 : -1;
    int row = window.SelectedRow() + step;
    // With nothing selected, a downward search begins at the first row and an upward one at the
    // last row the model holds.
    if (window.SelectedRow() < 0)
        row = direction == FindDirection::Down ? 0 : model.rowCount() - 1;
    // The maximum is kept at 1 or more because a range of 0 to 0 makes Qt show a busy bar without
    // an end.
    QProgressDialog progress("Searching the descriptions...", "Cancel", 0, std::max(1, model.rowCount()),
                             &window);
    progress.setObjectName("frmFindProgress");
    progress.setWindowTitle("Find");
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(show_after_ms);
    Qt::CaseSensitivity sensitivity = match_case ? Qt::CaseSensitive : Qt::CaseInsensitive;
    LogNaming naming = model.naming();
    for (int looked = 0; row >= 0; row += step, ++looked) {
        // Reached when going down past the loaded rows. The count is tested again after the fetch,
        // since a fetch that adds no row must end the search.
        if (row >= model.rowCount()) {
            if (!model.canFetchMore({}))
                break;
            model.fetchMore({});
            if (row >= model.rowCount())
                break;
            progress.setMaximum(model.rowCount());
        }
        if (looked % rows_per_step == 0) {
            // Progress counts rows from the end where the direction starts: with 1000 rows going
            // up, row 949 shows as 51. On a modal dialog setValue also processes events, which is
            // how a click on Cancel gets noticed.
            progress.setValue(direction == FindDirection::Down ? row : model.rowCount() - row);
            if (progress.wasCanceled())
                return -1;
        }
        const EventRecord* record = model.record_at(row);
        // A row whose record cannot be had is passed over and the search goes on.
        if (record && naming.description(*record).contains(text, sensitivity))
            return row;
    }
    return -1;
}

frmFind::frmFind(frmLogbook& owner) : QDialog(&owner), m_owner(owner) {
    setObjectName("frmFind");
    setWindowTitle("Find");
    setFont(helmdesk::console_font());
    QLabel* caption = helmdesk::make_label(this, "lblCaption", "&Description:");
    helmdesk::place(caption, {120, 150, 1050, 225});
    txtDescription = new QLineEdit(this);
    caption->setBuddy(txtDescription);
    txtDescription->setObjectName("txtDescription");
    helmdesk::place(txtDescription, {1200, 120, 3000, 300});
    chkMatchCase = new QCheckBox("Match &case", this);
    chkMatchCase->setObjectName("chkMatchCase");
    helmdesk::place(chkMatchCase, {120, 600, 1500, 255});
    auto* direction = new QGroupBox("Direction", this);
    helmdesk::place(direction, {1920, 480, 2280, 570});
    optUp = new QRadioButton("&Up", direction);
    optUp->setObjectName("optUp");
    helmdesk::place(optUp, {150, 240, 900, 255});
    optDown = new QRadioButton("&Down", direction);
    optDown->setObjectName("optDown");
    helmdesk::place(optDown, {1110, 240, 1050, 255});
    optDown->setChecked(true);
    auto* next = helmdesk::make_button(this, "cmdFindNext", "&Find Next");
    helmdesk::place(next, {4320, 120, 1125, 345});
    next->setDefault(true);
    auto* cancel = helmdesk::make_button(this, "cmdCancel", "Cancel");
    helmdesk::place(cancel, {4320, 540, 1125, 345});
    connect(next, &QPushButton::clicked, this, [this] { cmdFindNext_Click(); });
    connect(cancel, &QPushButton::clicked, this, [this] { close(); });
    setFixedSize(ntsys::ui::twips_to_pixels_x(5580), ntsys::ui::twips_to_pixels_y(1170));
}

void frmFind::cmdFindNext_Click() {
    // An empty text is contained in any description, so it would merely step to the next row.
    if (txtDescription->text().isEmpty())
        return;
    int row = find_entry(m_owner, txtDescription->text(), chkMatchCase->isChecked(),
                         optUp->isChecked() ? FindDirection::Up : FindDirection::Down);
    if (row >= 0)
        m_owner.SelectRow(row);
    else
        MessageBoxA(ntsys::ui::hwnd_of(this), "No more entries hold that text.", "Logbook",
                    MB_OK | MB_ICONINFORMATION);
}

} // namespace logbook
