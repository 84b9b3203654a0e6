// Find: the next entry up or down the list whose description holds a text, searched page by page
// with a progress window that can cancel.
#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace logbook {

class frmLogbook;

enum class FindDirection { Down, Up };

// Searches the rows after (or before) the selected one; the row found, or -1 when none is found or
// the search was cancelled. Rows are read a page at a time as the search reaches them; a search
// that lasts longer than show_after_ms shows its progress with a button that cancels it.
int find_entry(frmLogbook& window, const QString& text, bool match_case, FindDirection direction,
               int show_after_ms = 300);

class frmFind : public QDialog {
  public:
    explicit frmFind(frmLogbook& owner);

  private:
    void cmdFindNext_Click();

    frmLogbook& m_owner;
    QLineEdit* txtDescription = nullptr;
    QCheckBox* chkMatchCase = nullptr;
    QRadioButton* optUp = nullptr;
    QRadioButton* optDown = nullptr;
};

} // namespace logbook
