/*
 * Shows and changes the size limit and the overwrite rule of the log the main window has open. The
 * constructor builds the controls, reads the stored settings and hands them to ShowValues; Values
 * does the reverse when accept writes them back. Both directions rely on the option buttons' order
 * matching the Overwrite values.
 */
#include "frmLogSettings.h"

#include "frmLogbook.h"
#include "window_look.h"

#include <ntsys/qtui.h>

#include <QButtonGroup>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

namespace logbook {

frmLogSettings::frmLogSettings(frmLogbook& owner) : QDialog(&owner), m_owner(owner) {
    setObjectName("frmLogSettings");
    setWindowTitle(QString("Log Settings - %1").arg(QString::fromStdString(owner.log())));
    setFont(helmdesk::console_font());
    QLabel* caption = helmdesk::make_label(this, "lblCaption", "&Maximum Log Size:");
    helmdesk::place(caption, {120, 180, 1800, 225});
    spnMaxSize = new QSpinBox(this);
    caption->setBuddy(spnMaxSize);
    spnMaxSize->setObjectName("spnMaxSize");
    spnMaxSize->setRange(64, 4194240); // Up to the 4 GiB a DWORD holds, in kilobytes.
    spnMaxSize->setSingleStep(64);
    spnMaxSize->setSuffix(" Kilobytes");
    helmdesk::place(spnMaxSize, {1980, 120, 2100, 330});
    auto* wrapping = new QGroupBox("Event Log Wrapping", this);
    wrapping->setObjectName("fraWrapping");
    helmdesk::place(wrapping, {120, 600, 4740, 1260});
    const char* captions[3] = {"Overwrite Events as &Needed", "Overwrite Events &Older than",
                               "&Do Not Overwrite Events"};
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 3; ++i) {
        optOverwrite[i] = new QRadioButton(captions[i], wrapping);
        optOverwrite[i]->setObjectName(QString("optOverwrite%1").arg(i));
        helmdesk::place(optOverwrite[i], {150, 270 + i * 315, 2700, 255});
        // The button's id, its place in optOverwrite and the numeric Overwrite value are the same
        // number, so a new choice must keep the three in step.
        group->addButton(optOverwrite[i], i);
    }
    spnDays = new QSpinBox(wrapping);
    spnDays->setObjectName("spnDays");
    spnDays->setRange(1, 365);
    spnDays->setSuffix(" Days");
    helmdesk::place(spnDays, {2880, 555, 1200, 315});
    auto* ok = helmdesk::make_button(this, "cmdOK", "OK");
    helmdesk::place(ok, {1260, 1980, 1125, 345});
    ok->setDefault(true);
    auto* cancel = helmdesk::make_button(this, "cmdCancel", "Cancel");
    helmdesk::place(cancel, {2505, 1980, 1125, 345});
    auto* defaults = helmdesk::make_button(this, "cmdDefault", "D&efault");
    helmdesk::place(defaults, {3750, 1980, 1125, 345});
    connect(ok, &QPushButton::clicked, this, [this] { accept(); });
    connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Puts a default-made LogSettingValues into the controls; nothing is written until OK.
    connect(defaults, &QPushButton::clicked, this, [this] { ShowValues({}); });
    // Fires for the button going off as well as the one coming on, so it reads the state of button
    // 1 and ignores which button sent it.
    connect(group, &QButtonGroup::idToggled, this,
            [this] { spnDays->setEnabled(optOverwrite[1]->isChecked()); });
    setFixedSize(ntsys::ui::twips_to_pixels_x(5100), ntsys::ui::twips_to_pixels_y(2460));
    LogSettingValues values;
    // A failed read shows the error and the dialog still opens, with whatever the values then
    // hold.
    if (DWORD error = read_log_settings(owner.computer(), owner.log(), values); error != ERROR_SUCCESS)
        owner.ShowFailure(error);
    ShowValues(values);
}

void frmLogSettings::ShowValues(const LogSettingValues& values) {
    // Bytes become whole kilobytes, rounded down, and at least 64: 524288 shows as 512, and 0
    // shows as 64.
    spnMaxSize->setValue(static_cast<int>(std::max<DWORD>(64, values.max_size / 1024)));
    optOverwrite[static_cast<int>(values.overwrite)]->setChecked(true);
    spnDays->setValue(static_cast<int>(values.days));
    // Set here as well because checking a button that is already checked sends no toggle signal.
    spnDays->setEnabled(values.overwrite == Overwrite::OlderThan);
}

LogSettingValues frmLogSettings::Values() const {
    LogSettingValues values;
    // The cast comes before the multiplication because an int would overflow. The top of the
    // range, 4194240, gives 4294901760, which still fits a DWORD; one step of 64 more would wrap
    // to 0.
    values.max_size = static_cast<DWORD>(spnMaxSize->value()) * 1024;
    for (int i = 0; i < 3; ++i) {
        if (optOverwrite[i]->isChecked())
            values.overwrite = static_cast<Overwrite>(i);
    }
    // The days are passed on even when another rule is chosen and the box is disabled.
    values.days = static_cast<DWORD>(spnDays->value());
    return values;
}

// Writes first and closes after, so that a refused write leaves the user's values on screen to try
// again.
void frmLogSettings::accept() {
    if (DWORD error = write_log_settings(m_owner.computer(), m_owner.log(), Values());
        error != ERROR_SUCCESS) {
        m_owner.ShowFailure(error);
        return;
    }
    QDialog::accept();
}

} // namespace logbook
