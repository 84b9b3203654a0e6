// Log Settings: how large the log may grow and what the daemon may overwrite when it is full,
// stored on the log's key of its computer. Only administrators may change them.
#pragma once

#include "log_settings.h"

#include <QDialog>

class QRadioButton;
class QSpinBox;

namespace logbook {

class frmLogbook;

class frmLogSettings : public QDialog {
  public:
    explicit frmLogSettings(frmLogbook& owner);

    void ShowValues(const LogSettingValues& values);
    LogSettingValues Values() const;

  protected:
    // Writes the settings; a refusal shows the system's text and keeps the dialog open.
    void accept() override;

  private:
    frmLogbook& m_owner;
    QSpinBox* spnMaxSize = nullptr; // Kilobytes, in steps of 64.
    QRadioButton* optOverwrite[3] = {};
    QSpinBox* spnDays = nullptr;
};

} // namespace logbook
