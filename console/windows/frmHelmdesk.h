// The console's main window: the service list with its filter, sorting, actions and custom codes.
#pragma once

#include "GenericService.h"
#include "frmNTComputers.h"
#include "layout.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>

#include <memory>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;

namespace helmdesk {

class DownwardScrollBar;
class frmWait;

class frmHelmdesk : public QMainWindow, public NTComputersAnswer {
  public:
    frmHelmdesk();
    ~frmHelmdesk() override;

    // Carries out one request (9 start, 1 stop, 2 pause, 3 continue, 128-255 custom) on the
    // selected service and, below 128, waits for the state it aims at.
    void DoMsg(std::int32_t xlngMsgNum);
    void IsCancelled(bool xblnCancelled) override { mblnCancelled = xblnCancelled; }
    void ComputerName(const std::u16string& xstrComputerName) override {
        mstrDialogAnswer = xstrComputerName;
    }

    void Refresh();

  protected:
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void build_header_row(QWidget* area);
    void build_path_row(QWidget* area);
    void build_custom_row(QWidget* area);
    void build_service_type_frame(QWidget* area);
    void build_menu();
    void tell_minimum_size();
    void PositionControls();
    void apply_layout();
    void autosize_labels();
    void apply_column_widths();
    void add_headers();
    void add_rows();
    QString cell_text(int row, int column, const QString& caption) const;
    Variant cell(int row, int column) const;
    std::optional<int> selected_row() const;
    void show_selected_path();
    void select_first_item();
    void lstvwServices_sort(int key, Qt::SortOrder order);
    void show_wait_window();
    void close_wait_window();

    void lstvwServices_ColumnClick(int position);
    void lstvwServices_ItemClick(QTreeWidgetItem* item);
    void lstvwServices_RightMouseDown();
    void lstvwServices_KeyboardPopup();
    // Opens the popup on the selected service with its anchor at the screen position.
    void open_popup(QPoint screen_pixels);
    void optServiceType_Click(int index);
    void mnuFileSelectComputer_Click();
    void txtCustMsg_Change();
    void txtCustMsg_LostFocus();
    void cmdCustomMsg_Click();
    void timerController_Timer();

    GenericService mobjService;            // The one client every query and request goes through.
    std::shared_ptr<ObjectData> mobjTable; // The table of the last refresh; may be none.
    std::int32_t mlngRows = 0;             // Rows of that table.
    Variant mvarColumns;                   // Copy of its column table.
    Variant mvarData;                      // Copy of its data table.
    std::u16string mstrDialogAnswer;       // Computer last handed over by the dialog.
    bool mblnCancelled = false;            // Whether the dialog was last cancelled.
    std::int32_t mlngTargetState = 0;      // State the current wait expects.
    std::u16string mstrWatchedService;     // Service the current wait watches.
    std::int32_t mlngSortDirection = 0;    // 0 ascending, 1 descending; one for every column.
    std::int32_t mlngTicks = 0;            // Seconds elapsed in the current wait.
    bool m_sorting = false;                // Whether the list keeps itself sorted.
    int m_sort_key = 0;                    // 0-based column the list sorts by.
    MainWindowLayout m_layout;             // Control places in twips, updated on resize.

    // The controls, by their designed names; the window owns them through Qt's parent tree.
    QWidget* m_area = nullptr; // The inner area the controls sit in.
    QLabel* lblCaption[4] = {};
    QLabel* lblComputerName = nullptr;
    QTreeWidget* lstvwServices = nullptr;
    QPushButton* cmdRefresh = nullptr;
    QLabel* lblData = nullptr;
    QLineEdit* txtCustMsg = nullptr;
    DownwardScrollBar* vscrlCustom = nullptr;
    QPushButton* cmdCustomMsg = nullptr;
    QGroupBox* fraServiceType = nullptr;
    QRadioButton* optServiceType[3] = {};
    QPushButton* cmdExit = nullptr;
    QTimer* timerController = nullptr;
    QPointer<frmWait> m_wait; // The open wait window, while a wait runs.
};

} // namespace helmdesk
