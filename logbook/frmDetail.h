// The detail window of one entry: its fields, its description through the source's message files,
// and its raw data as bytes or as words, with buttons to the entry above and below in the list.
#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;

namespace logbook {

class frmLogbook;

class frmDetail : public QDialog {
  public:
    explicit frmDetail(frmLogbook& owner);

    // Shows the entry of the list's row and selects that row in the list.
    void ShowRow(int row);
    // Shows its row again, after the list changed under it.
    void Reshow();
    int Row() const { return m_row; }
    QString DescriptionText() const;
    QString DataText() const;
    void ShowWords(bool words);

  private:
    void cmdPrevious_Click();
    void cmdNext_Click();
    void show_data();

    frmLogbook& m_owner;
    int m_row = -1;           // The list row shown.
    std::string m_data;       // The entry's raw data.
    QLabel* lblField[8] = {}; // Date, time, user, computer, event id, source, type, category.
    QPlainTextEdit* txtDescription = nullptr;
    QRadioButton* optBytes = nullptr;
    QRadioButton* optWords = nullptr;
    QPlainTextEdit* txtData = nullptr;
    QPushButton* cmdPrevious = nullptr;
    QPushButton* cmdNext = nullptr;
    QPushButton* cmdClose = nullptr;
};

} // namespace logbook
