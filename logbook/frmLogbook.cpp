// Building the main window, opening a log and keeping the status bar.
#include "frmLogbook.h"

#include "frmDetail.h"
#include "log_settings.h"
#include "window_look.h"

#include <api_error_text.h>

#include <ntsys/kernel.h>
#include <ntsys/qtui.h>
#include <ntsys/synch.h>
#include <ntsys/ui.h>

#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>

namespace logbook {

namespace {

// Column widths in twips, as the list is first drawn.
constexpr int column_twips[EntryModel::ColumnCount] = {1245, 1005, 1905, 1305, 705, 1305, 1500};

// On success size comes back as the length without the closing null, so it serves as the string's
// length. On failure the name is empty.
std::string local_computer_name() {
    char name[256] = {};
    DWORD size = sizeof name;
    return GetComputerNameA(name, &size) ? std::string(name, size) : std::string();
}

// Groups digits the English way whatever the user's locale: 1234567 becomes "1,234,567".
QString with_thousands(DWORD number) {
    return QLocale(QLocale::English).toString(static_cast<qulonglong>(number));
}

} // namespace

// The order matters: OpenLog updates the menu's check marks, the list's selection and the status
// label, so these must exist before it runs. The event must exist too, since OpenLog hands it to
// the log's watch.
frmLogbook::frmLogbook(const std::string& computer, const std::string& log, const std::string& source) {
    setObjectName("frmLogbook");
    setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    setFont(helmdesk::console_font());
    m_model = new EntryModel(this);
    build_menu();
    build_list();
    m_status = new QLabel(this);
    m_status->setObjectName("lblStatus");
    statusBar()->addWidget(m_status, 1);
    helmdesk::place_window_inner(this, menuBar(), {315, 1200, 11400, 6300});
    // An auto-reset event, not set at first: one wait that sees it set also resets it, and several
    // changes before that wait count as one.
    m_changed = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    start_following();
    // Carries the source on the command line into the first OpenLog, which uses it up.
    m_filter_on_open.source = source;
    std::string shown = log;
    // A log that was named wins; otherwise the source decides which log to show, and with neither
    // it is Application.
    if (shown.empty())
        shown = source.empty() ? "Application" : log_of_source(computer, source);
    OpenLog(computer, shown);
}

// The waiting thread is stopped first because it uses m_changed. The model is cleared before the
// handle closes, since its reader was given that event to set.
frmLogbook::~frmLogbook() {
    stop_following();
    m_model->clear();
    if (m_changed)
        CloseHandle(m_changed);
}

void frmLogbook::build_menu() {
    QMenu* mnuLog = menuBar()->addMenu("&Log");
    mnuLog->setObjectName("mnuLog");
    mnuLog->setFont(font());
    const char* logs[] = {"&Application", "&Security", "S&ystem"};
    const char* names[] = {"mnuLogApplication", "mnuLogSecurity", "mnuLogSystem"};
    for (int i = 0; i < 3; ++i) {
        // The log's name is taken from the caption: "S&ystem" opens "System". Changing a caption's
        // wording therefore changes which log it opens, and update_title compares the same text.
        QString log = QString(logs[i]).remove('&');
        QAction* action =
            mnuLog->addAction(logs[i], this, [this, log] { OpenLog(m_computer, log.toStdString()); });
        action->setObjectName(names[i]);
        action->setCheckable(true);
    }
    mnuLog->addSeparator();
    mnuLog->addAction("Select &Computer...", this, [this] { mnuLogSelectComputer_Click(); })
        ->setObjectName("mnuLogSelectComputer");
    mnuLog->addSeparator();
    mnuLog->addAction("Clear All &Events...", this, [this] { mnuLogClear_Click(); })
        ->setObjectName("mnuLogClear");
    mnuLog->addAction("Log Se&ttings...", this, [this] { mnuLogSettings_Click(); })
        ->setObjectName("mnuLogSettings");
    mnuLog->addSeparator();
    mnuLog->addAction("E&xit", this, [this] { close(); })->setObjectName("mnuLogExit");

    QMenu* mnuView = menuBar()->addMenu("&View");
    mnuView->setObjectName("mnuView");
    mnuView->setFont(font());
    QAction* all = mnuView->addAction("&All Events", this, [this] { ApplyFilter({}); });
    all->setObjectName("mnuViewAll");
    mnuView->addAction("&Filter Events...", this, [this] { mnuViewFilter_Click(); })
        ->setObjectName("mnuViewFilter");
    mnuView->addSeparator();
    QAction* newest = mnuView->addAction("&Newest First", this, [this] { SetOrder(Order::NewestFirst); });
    newest->setObjectName("mnuViewNewest");
    newest->setCheckable(true);
    QAction* oldest = mnuView->addAction("&Oldest First", this, [this] { SetOrder(Order::OldestFirst); });
    oldest->setObjectName("mnuViewOldest");
    oldest->setCheckable(true);
    mnuView->addSeparator();
    QAction* find = mnuView->addAction("F&ind...", this, [this] { mnuViewFind_Click(); });
    find->setObjectName("mnuViewFind");
    find->setShortcut(QKeySequence::Find);
    QAction* detail = mnuView->addAction("&Detail...", this, [this] { ShowDetail(); });
    detail->setObjectName("mnuViewDetail");
    mnuView->addSeparator();
    QAction* refresh = mnuView->addAction("&Refresh", this, [this] { Refresh(); });
    refresh->setObjectName("mnuViewRefresh");
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
}

void frmLogbook::build_list() {
    // A table view drawn as a report list: a tree view keeps an item for every row, which at a
    // million rows is most of the window's memory; a table keeps a few bytes a row.
    m_list = new QTableView(this);
    m_list->setObjectName("lstvwEntries");
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_list->setIconSize(QSize(16, 16));
    // One fixed height for the rows, at least 18 pixels so that the 16-pixel icons fit with a
    // little room.
    m_list->verticalHeader()->setDefaultSectionSize(std::max(fontMetrics().height() + 4, 18));
    m_list->setShowGrid(false);
    m_list->setWordWrap(false);
    m_list->setCornerButtonEnabled(false);
    m_list->horizontalHeader()->setHighlightSections(false);
    m_list->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The model goes in before the widths are set, because the header has no columns to size until
    // then.
    m_list->setModel(m_model);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->horizontalHeader()->setSectionsMovable(false);
    for (int column = 0; column < EntryModel::ColumnCount; ++column)
        m_list->horizontalHeader()->resizeSection(column, ntsys::ui::twips_to_pixels_x(column_twips[column]));
    // A service's ids carry their severity bits and run to ten digits: room for the widest, whole,
    // in whatever face the font choice gave.
    int margins = 2 * (m_list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_list) + 1);
    int widest_id = m_list->fontMetrics().horizontalAdvance("4294967295") + margins;
    if (m_list->horizontalHeader()->sectionSize(EntryModel::Event) < widest_id)
        m_list->horizontalHeader()->resizeSection(EntryModel::Event, widest_id);
    setCentralWidget(m_list);
    connect(m_list, &QTableView::activated, this, [this] { ShowDetail(); });
    // Where the platform activates on a double click, both signals arrive; ShowDetail then shows
    // the same window on the same row again.
    connect(m_list, &QTableView::doubleClicked, this, [this] { ShowDetail(); });
}

// The new log is opened before any member changes, so when the open fails the old log, its name
// and its rows stay in place. Once open, the return value tells whether the first read of its
// entries worked.
bool frmLogbook::OpenLog(const std::string& computer, const std::string& log) {
    DWORD error = ERROR_SUCCESS;
    auto reader = LogReader::open(computer, log, error);
    if (!reader) {
        ShowFailure(error);
        // Needed even though nothing changed: a checkable menu item has already toggled its own
        // mark on the click, and this sets the marks back to the log really shown.
        update_title();
        return false;
    }
    auto owned = std::make_unique<LogReader>(std::move(*reader));
    // The watch is set before the entries are read, so that an entry written in between sets the
    // event. Failing to get a watch does not stop the log from opening; it ends up as a note in
    // the status bar.
    DWORD notify = m_changed ? owned->notify(m_changed) : ERROR_INVALID_HANDLE;
    m_computer = computer;
    m_log = log;
    // Keeps what follows the last backslash, so "\\NAME" becomes "NAME". Without a backslash rfind
    // gives npos, adding 1 wraps to 0, and the whole string is kept.
    m_computer_name = computer.empty() ? local_computer_name() : computer.substr(computer.rfind('\\') + 1);
    m_lost = false;
    m_note.clear();
    // Takes the waiting filter and leaves an empty one behind, so that a log picked later from the
    // menu opens without it.
    EntryFilter filter = std::exchange(m_filter_on_open, EntryFilter{});
    // Built while owned still holds the reader; the call below moves it into the model.
    LogNaming naming(m_computer, m_log, owned->handle());
    error = m_model->show(std::move(owned), naming, filter, m_model->order());
    if (error != ERROR_SUCCESS)
        ShowFailure(error);
    else if (notify != ERROR_SUCCESS)
        m_note =
            "The list does not follow the log: " + QString::fromStdU16String(GetAPIErrorText(LONG(notify)));
    if (m_model->rowCount() > 0)
        SelectRow(0);
    update_title();
    update_status();
    return error == ERROR_SUCCESS;
}

void frmLogbook::ApplyFilter(const EntryFilter& filter) {
    show_again(filter, m_model->order());
}

void frmLogbook::SetOrder(Order order) {
    show_again(m_model->filter(), order);
}

void frmLogbook::Refresh() {
    show_again(m_model->filter(), m_model->order());
}

// The same log again, on the handle and watch it has.
void frmLogbook::show_again(const EntryFilter& filter, Order order) {
    // With no reader, or with the computer lost, the log must be opened afresh to get a new handle
    // and watch. The wanted filter and order are left where OpenLog picks them up:
    // m_filter_on_open and the model's own order.
    if (!m_model->reader() || m_lost) {
        m_filter_on_open = filter;
        m_model->set_order(order);
        OpenLog(m_computer, m_log);
        return;
    }
    m_note.clear();
    m_list->scrollToTop();
    if (DWORD error = m_model->reshow(filter, order); error != ERROR_SUCCESS)
        ShowFailure(error);
    if (m_model->rowCount() > 0)
        SelectRow(0);
    update_title();
    update_status();
}

// Brings the title and the check marks in line with the model and the log shown, overriding what
// the menu items toggled by themselves. It finds the items by object name, so those names must
// match the ones build_menu gives.
void frmLogbook::update_title() {
    setWindowTitle(QString("Logbook - %1 Log on \\\\%2")
                       .arg(QString::fromStdString(m_log), QString::fromStdString(m_computer_name)));
    for (const char* name : {"mnuLogApplication", "mnuLogSecurity", "mnuLogSystem"}) {
        QAction* action = findChild<QAction*>(name);
        // Case is ignored because the log's name may come from the command line in another
        // spelling.
        action->setChecked(
            action->text().remove('&').compare(QString::fromStdString(m_log), Qt::CaseInsensitive) == 0);
    }
    // An item that is not checkable ignores setChecked, so this has to come first.
    findChild<QAction*>("mnuViewAll")->setCheckable(true);
    findChild<QAction*>("mnuViewAll")->setChecked(!m_model->filtered());
    findChild<QAction*>("mnuViewNewest")->setChecked(m_model->order() == Order::NewestFirst);
    findChild<QAction*>("mnuViewOldest")->setChecked(m_model->order() == Order::OldestFirst);
}

// An empty note keeps the earlier one, which thus stays visible through later updates until a log
// is opened or shown again.
void frmLogbook::update_status(const QString& note) {
    if (!note.isEmpty())
        m_note = note;
    QString shown = with_thousands(static_cast<DWORD>(m_model->rowCount()));
    // Under a filter the number of matches is not known until the last page is read, so a plus
    // marks it as a lower bound, as in "Filtered: 1,000+ shown of 52,310 events in the log".
    if (m_model->filtered() && m_model->more_to_fetch())
        shown += "+";
    DWORD count = m_model->counts().count;
    QString in_log = with_thousands(count) + (count == 1 ? " event in the log" : " events in the log");
    QString text = m_model->filtered() ? QString("Filtered: %1 shown of %2").arg(shown, in_log) : in_log;
    if (!m_note.isEmpty())
        text += " - " + m_note;
    m_status->setText(text);
}

QString frmLogbook::StatusText() const {
    return m_status->text();
}

void frmLogbook::SelectRow(int row) {
    QModelIndex index = m_model->index(row, 0);
    // A row outside the list, such as -1, gives an invalid index and leaves the selection alone.
    if (!index.isValid())
        return;
    // Sets the current index and selects its whole row in one step; SelectedRow asks for both.
    m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                         QItemSelectionModel::Rows);
    m_list->scrollTo(index);
}

// A row can be current without being selected, for instance after Ctrl+click takes the selection
// off; that counts as no selection and gives -1.
int frmLogbook::SelectedRow() const {
    QModelIndex current = m_list->selectionModel()->currentIndex();
    return current.isValid() && m_list->selectionModel()->isSelected(current) ? current.row() : -1;
}

// Keeps one detail window and moves it to the selected row, so repeated calls do not pile up
// windows. Returns null when no row is selected.
frmDetail* frmLogbook::ShowDetail() {
    int row = SelectedRow();
    if (row < 0)
        return nullptr;
    // The QPointer turns null by itself if the window was destroyed, and a new one is made then.
    if (!m_detail)
        m_detail = new frmDetail(*this);
    m_detail->ShowRow(row);
    m_detail->show();
    m_detail->raise();
    return m_detail;
}

void frmLogbook::ShowFailure(DWORD error) {
    std::string text = "Failed: Error " + std::to_string(error) + ", " +
                       QString::fromStdU16String(GetAPIErrorText(LONG(error))).toStdString();
    MessageBoxA(ntsys::ui::hwnd_of(this), text.c_str(), "Logbook", MB_OK | MB_ICONEXCLAMATION);
}

// The detail window is a window of its own, so it is closed along with this one.
void frmLogbook::closeEvent(QCloseEvent* event) {
    if (m_detail)
        m_detail->close();
    event->accept();
}

} // namespace logbook
