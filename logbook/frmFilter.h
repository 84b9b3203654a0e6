// The filter dialog: which entries the list shows, by date range, types, source, category, event
// id, user and computer. The daemon applies what it chooses.
#pragma once

#include "log_reader.h"

#include <QDialog>

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;

namespace logbook {

class frmLogbook;

class frmFilter : public QDialog {
  public:
    frmFilter(frmLogbook& owner, const EntryFilter& current);

    // What the dialog shows as a filter; none with the field's name when a field does not parse.
    std::optional<EntryFilter> ReadFilter(QString& wrong_field) const;
    EntryFilter Filter() const { return m_result; }

    QCheckBox* type_box(int index) const { return chkType[index]; }

  protected:
    void accept() override;

  private:
    void show_filter(const EntryFilter& filter);

    EntryFilter m_result;         // What OK accepted.
    QCheckBox* chkFrom = nullptr; // Whether the list starts at a date; else at the first event.
    QDateTimeEdit* dtpFrom = nullptr;
    QCheckBox* chkTo = nullptr;
    QDateTimeEdit* dtpTo = nullptr;
    QCheckBox* chkType[5] = {}; // Information, warning, error, success audit, failure audit.
    QLineEdit* txtSource = nullptr;
    QLineEdit* txtCategory = nullptr;
    QLineEdit* txtEventId = nullptr;
    QLineEdit* txtUser = nullptr;
    QLineEdit* txtComputer = nullptr;
};

// A number from 0 to the limit, decimal; none when it is not one.
std::optional<DWORD> number_in(const QString& text, DWORD limit);

} // namespace logbook
