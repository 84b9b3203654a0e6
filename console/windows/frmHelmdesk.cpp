// Building the main window and keeping its layout.
#include "frmHelmdesk.h"
#include "DownwardScrollBar.h"
#include "SortHeaderStyle.h"
#include "frmWait.h"
#include "open_logbook.h"
#include "window_look.h"

#include <ntsys/qtui.h>

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

namespace helmdesk {

using ntsys::ui::pixels_to_twips_x;
using ntsys::ui::pixels_to_twips_y;
using ntsys::ui::twips_to_pixels_x;
using ntsys::ui::twips_to_pixels_y;

// Builds the controls before the window is placed, because placing it can raise resizeEvent, which
// runs PositionControls over the labels, the list and the buttons. The list is filled afterwards,
// and lstvwServices_sort then switches m_sorting on, so that later refreshes repeat the sort.
frmHelmdesk::frmHelmdesk() {
    setObjectName("frmHelmdesk");
    setWindowTitle("Helmdesk (Service Control Manager)");
    setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    // Set before build_menu runs, which copies font() into the drop-down.
    setFont(console_font());
    m_area = new QWidget(this);
    m_area->setObjectName("inner");
    setCentralWidget(m_area);
    build_menu();
    build_header_row(m_area);
    build_path_row(m_area);
    build_custom_row(m_area);
    build_service_type_frame(m_area);
    place_window_inner(this, menuBar(), {315, 1860, 9525, 5685});

    // Loading: the timer waits stopped until a request starts a wait.
    timerController = new QTimer(this);
    timerController->setObjectName("timerController");
    timerController->setInterval(ntsys::ui::scaled_interval_ms(1000));
    connect(timerController, &QTimer::timeout, this, [this] { timerController_Timer(); });
    Refresh();
    // Column 0 ascending agrees with mlngSortDirection starting at 0, so the first click on a
    // header turns the order to descending.
    lstvwServices_sort(0, Qt::AscendingOrder);
    // Refresh selected the top item before the sort; another item may be on top now.
    select_first_item();
}

frmHelmdesk::~frmHelmdesk() = default;

void frmHelmdesk::build_menu() {
    QMenu* mnuFile = menuBar()->addMenu("&File");
    mnuFile->setObjectName("mnuFile");
    mnuFile->setFont(font()); // A drop-down is a window of its own and would take the default font.
    QAction* select = mnuFile->addAction("&Select Computer", this, [this] { mnuFileSelectComputer_Click(); });
    select->setObjectName("mnuFileSelectComputer");
    QAction* logbook = mnuFile->addAction("Open in &Logbook", this, [this] {
        if (std::optional<int> row = selected_row())
            open_logbook(mobjService.ComputerName(), cell(*row, 2).to_text());
    });
    logbook->setObjectName("mnuFileLogbook");
    QAction* exit = mnuFile->addAction("E&xit", this, [this] { close(); });
    exit->setObjectName("mnuFileExit");
}

void frmHelmdesk::build_header_row(QWidget* area) {
    lblCaption[0] = make_label(area, "lblCaption0", "Services:");
    lblCaption[3] = make_label(area, "lblCaption3", "Computer:");
    lblComputerName = make_label(area, "lblComputerName", "Local");
    QPalette palette = lblComputerName->palette();
    palette.setColor(QPalette::WindowText, QColor(192, 0, 0));
    lblComputerName->setPalette(palette);

    lstvwServices = new QTreeWidget(area);
    lstvwServices->setObjectName("lstvwServices");
    lstvwServices->setRootIsDecorated(false);
    lstvwServices->setUniformRowHeights(true);
    lstvwServices->setAllColumnsShowFocus(true);
    lstvwServices->setColumnCount(0);
    lstvwServices->header()->setStretchLastSection(false);
    lstvwServices->header()->setSectionsClickable(true);
    lstvwServices->header()->setSortIndicatorShown(false);
    auto* header_style = new SortHeaderStyle;
    header_style->setParent(this); // Outlives the header, which was made first.
    lstvwServices->header()->setStyle(header_style);
    lstvwServices->viewport()->installEventFilter(this);
    lstvwServices->installEventFilter(this); // The keys that open the popup.
    connect(lstvwServices->header(), &QHeaderView::sectionClicked, this,
            [this](int section) { lstvwServices_ColumnClick(section + 1); });
    connect(lstvwServices, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { lstvwServices_ItemClick(item); });
    // Path shows the service that a right-click or Send acts on, however the selection moved.
    connect(lstvwServices, &QTreeWidget::itemSelectionChanged, this, [this] { show_selected_path(); });
}

void frmHelmdesk::build_path_row(QWidget* area) {
    cmdRefresh = make_button(area, "cmdRefresh", "&Refresh");
    connect(cmdRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    lblCaption[1] = make_label(area, "lblCaption1", "Path:");
    lblData = make_label(area, "lblData", "");
    lblData->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    lblData->setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void frmHelmdesk::build_custom_row(QWidget* area) {
    lblCaption[2] = make_label(area, "lblCaption2", "Custom Message:");
    txtCustMsg = new QLineEdit("128", area);
    txtCustMsg->setObjectName("txtCustMsg");
    txtCustMsg->setFont(large_font(true));
    // eventFilter waits for this box's FocusOut to run the range check of txtCustMsg_LostFocus.
    txtCustMsg->installEventFilter(this);
    // Correcting the text raises textChanged once more; that second pass finds "128", which is a
    // number, and changes nothing.
    connect(txtCustMsg, &QLineEdit::textChanged, this, [this] { txtCustMsg_Change(); });

    // The values run downwards: 255 at the top end, 128 at the bottom, so up raises the code.
    vscrlCustom = new DownwardScrollBar(255, 128, area);
    vscrlCustom->setObjectName("vscrlCustom");
    vscrlCustom->setSingleStep(1);
    vscrlCustom->setPageStep(11);
    vscrlCustom->setCodeValue(128);
    // Connected after the bar has received 128, so the start value does not rewrite the box. The
    // link runs one way: the bar writes into the box, while typing leaves the bar where it is.
    connect(vscrlCustom, &QScrollBar::valueChanged, this,
            [this] { txtCustMsg->setText(QString::number(vscrlCustom->Value())); });

    cmdCustomMsg = make_button(area, "cmdCustomMsg", "Sen&d");
    connect(cmdCustomMsg, &QPushButton::clicked, this, [this] { cmdCustomMsg_Click(); });
}

void frmHelmdesk::build_service_type_frame(QWidget* area) {
    fraServiceType = new QGroupBox("Service Type", area);
    fraServiceType->setObjectName("fraServiceType");
    const char* captions[3] = {"&All", "&Drivers", "&Regular"};
    // Index order is All, Drivers, Regular, and optServiceType_Click picks its kind value by that
    // index. The left edges 2130, 1170 and 150 put them on the screen in the opposite order, with
    // Regular first.
    const TwipsRect places[3] = {{2130, 270, 615, 255}, {1170, 270, 825, 255}, {150, 270, 915, 255}};
    auto* group = new QButtonGroup(this);
    for (int index = 0; index < 3; ++index) {
        optServiceType[index] = new QRadioButton(captions[index], fraServiceType);
        optServiceType[index]->setObjectName(QString("optServiceType%1").arg(index));
        place(optServiceType[index], places[index]);
        group->addButton(optServiceType[index], index);
    }
    // Checked by code and before the connect below, so optServiceType_Click does not run; the
    // first Refresh works with the kind that mobjService starts with.
    optServiceType[2]->setChecked(true);
    // Alt+D belongs to Send; "&Drivers" keeps its underline for the eye only.
    optServiceType[1]->setShortcut(QKeySequence());
    connect(group, &QButtonGroup::idClicked, this, [this](int index) { optServiceType_Click(index); });

    cmdExit = make_button(area, "cmdExit", "Exit");
    connect(cmdExit, &QPushButton::clicked, this, [this] { close(); });
    // The Esc key presses Exit, wherever the focus is in this window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, cmdExit, &QPushButton::click);
}

// The window manager keeps the border from being dragged below the size that a resize snaps back
// to; the frame's own size is known only once the window manager has framed the window.
void frmHelmdesk::tell_minimum_size() {
    // Asking for {0, 0} yields the smallest allowed outer size itself. Qt's minimum size leaves
    // the frame out, so the frame is subtracted: 600 pixels outside with 16 of frame make 584
    // inside.
    TwipsSize smallest = minimum_outer_size({0, 0});
    QSize frame = frameGeometry().size() - size();
    QSize inner(twips_to_pixels_x(smallest.width) - frame.width(),
                twips_to_pixels_y(smallest.height) - frame.height());
    // Raising the minimum can resize the window and come back here through resizeEvent; the
    // comparison lets that second pass end without another change.
    if (minimumSize() != inner)
        setMinimumSize(inner);
}

// A move can be the first event after the window manager has added the frame, so the minimum is
// worked out again with the frame's real size.
void frmHelmdesk::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    tell_minimum_size();
}

void frmHelmdesk::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    tell_minimum_size();
    // Minimized, maximized and full-screen sizes are left alone; only a normal window snaps back.
    if (!isMinimized() && !isMaximized() && !isFullScreen()) {
        QSize frame = frameGeometry().size();
        TwipsSize outer{pixels_to_twips_x(frame.width()), pixels_to_twips_y(frame.height())};
        TwipsSize wanted = minimum_outer_size(outer);
        if (!(wanted == outer)) {
            // resize() takes the size without the frame. At 15 twips to the pixel, a wanted width
            // of 9600 is 640 pixels outside and, with 16 of frame, 624 inside.
            QSize extra = frame - size();
            resize(twips_to_pixels_x(wanted.width) - extra.width(),
                   twips_to_pixels_y(wanted.height) - extra.height());
        }
    }
    PositionControls();
}

// The order matters: the label sizes go into m_layout first, the layout is then computed from
// them, and the widgets are moved last.
void frmHelmdesk::PositionControls() {
    int SW = pixels_to_twips_x(m_area->width());
    int SH = pixels_to_twips_y(m_area->height());
    autosize_labels();
    // The qualified name reaches the free function, which the member of the same name hides.
    helmdesk::PositionControls(m_layout, SW, SH);
    apply_layout();
    // Follows apply_layout because it reads the list's width, which has just been set.
    apply_column_widths();
}

// Writes widths and heights into m_layout and leaves left and top alone. No widget changes until
// place() is called with the result.
void frmHelmdesk::autosize_labels() {
    auto fit = [](QLabel* label, TwipsRect& place) {
        QSize hint = label->sizeHint();
        place.width = pixels_to_twips_x(hint.width());
        place.height = pixels_to_twips_y(hint.height());
    };
    fit(lblCaption[0], m_layout.lblCaption0);
    fit(lblCaption[1], m_layout.lblCaption1);
    fit(lblCaption[2], m_layout.lblCaption2);
    fit(lblCaption[3], m_layout.lblCaption3);
    fit(lblComputerName, m_layout.lblComputerName);
}

// The radio buttons are not placed here: they are children of fraServiceType, got fixed places
// inside it, and move along with it.
void frmHelmdesk::apply_layout() {
    const MainWindowLayout& l = m_layout;
    place(lblCaption[0], l.lblCaption0);
    place(lblCaption[3], l.lblCaption3);
    place(lblComputerName, l.lblComputerName);
    place(lstvwServices, l.lstvwServices);
    place(cmdRefresh, l.cmdRefresh);
    place(lblCaption[1], l.lblCaption1);
    place(lblData, l.lblData);
    place(txtCustMsg, l.txtCustMsg);
    place(vscrlCustom, l.vscrlCustom);
    place(lblCaption[2], l.lblCaption2);
    place(cmdCustomMsg, l.cmdCustomMsg);
    place(cmdExit, l.cmdExit);
    place(fraServiceType, l.fraServiceType);
}

// A wait cut short here gets no final Refresh, since the tick that would have run it no longer
// comes.
void frmHelmdesk::closeEvent(QCloseEvent* event) {
    // The wait window has no close control of its own: it goes with the main window.
    timerController->stop();
    close_wait_window();
    // The count must not survive into a later wait, which would then reach its 30 ticks too early.
    mlngTicks = 0;
    event->accept();
}

} // namespace helmdesk
