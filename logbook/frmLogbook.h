// Logbook's main window: one log of one computer in a list, newest first, with its menus, the
// status bar, and the list following the log as it is written.
#pragma once

#include "entry_model.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

class QLabel;
class QTableView;

namespace logbook {

class frmDetail;

// What Clear All Events does once asked. The save makes a new file; SaveReplacingThenClear is for a
// file whose replacing the user has agreed to.
enum class ClearChoice { SaveThenClear, SaveReplacingThenClear, ClearOnly };

class frmLogbook : public QMainWindow {
  public:
    // Opens at the view the command line named; a log that cannot be opened shows an error box
    // and leaves the list empty.
    frmLogbook(const std::string& computer, const std::string& log, const std::string& source);
    ~frmLogbook() override;

    // The computer as the API takes it: "" for this one, else "\\NAME".
    const std::string& computer() const { return m_computer; }
    const std::string& log() const { return m_log; }
    EntryModel& model() { return *m_model; }
    QTableView* list() const { return m_list; }

    // Shows another log or computer; false (after an error box) when it cannot be opened, and the
    // list then shows what it showed before.
    bool OpenLog(const std::string& computer, const std::string& log);
    void ApplyFilter(const EntryFilter& filter);
    void SetOrder(Order order);
    void Refresh();
    // Clears the log, saving it first to the file for SaveThenClear; false after an error box.
    bool ClearAllEvents(ClearChoice choice, const QString& file);
    // Opens the detail window on the selected entry.
    frmDetail* ShowDetail();
    // Selects the row, scrolls to it and makes it current.
    void SelectRow(int row);
    int SelectedRow() const;
    // The status bar's text.
    QString StatusText() const;
    // A box titled with the program's name, "Failed: Error n, <system text>".
    void ShowFailure(DWORD error);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void build_menu();
    void build_list();
    void show_again(const EntryFilter& filter, Order order);
    void update_title();
    void update_status(const QString& note = {});
    void start_following();
    void stop_following();
    void log_changed();
    void mnuLogSelectComputer_Click();
    void mnuLogClear_Click();
    void mnuLogSettings_Click();
    void mnuViewFilter_Click();
    void mnuViewFind_Click();

    std::string m_computer;              // "" or "\\NAME".
    std::string m_log = "Application";   // The log shown, as the computer spells it.
    std::string m_computer_name;         // The name the title shows.
    EntryModel* m_model = nullptr;       // The list's rows; a child of the window.
    QTableView* m_list = nullptr;        // The list.
    QLabel* m_status = nullptr;          // The status bar's text.
    QString m_note;                      // The last thing the following said, kept in the status bar.
    bool m_lost = false;                 // The log's computer stopped answering; one box said so.
    HANDLE m_changed = nullptr;          // The event the log's watch sets.
    std::atomic<bool> m_stopping{false}; // Ends the waiting thread.
    std::thread m_waiter;                // Waits on m_changed and hands each change to the window.
    QPointer<frmDetail> m_detail;        // The open detail window, if any.
    EntryFilter m_filter_on_open;        // The filter the next OpenLog applies.
};

} // namespace logbook
