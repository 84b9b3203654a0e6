// The main window against a real daemon: list, words, sorting, filter, layout, custom code row.
#include "DownwardScrollBar.h"
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/test_instance.h"

#include <ntsys/qtui.h>
#include <ntsys/text.h>
#include <ntsys/ui.h>

#include <api_error_text.h>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <cmath>

using namespace helmdesk;
using namespace helmdesk::testing;

namespace {

// What a sorted header section shows against the same section unsorted: the rows where the two
// differ hold the arrow, which points up when it is wider at its foot than at its tip; they must all
// lie above the caption's first row, so the caption is drawn as it is in a column not sorted.
struct SortArrow {
    // Stays false when both pictures are the same, and the two fields after it then say nothing.
    bool found = false;
    bool points_up = false;
    bool above_caption = false;
    int caption_width = 0; // The columns of dark pixels the caption spans, in pixels.
};

// Both pictures must have the same size, as one pair of coordinates is used to read both. The
// caption is measured in the unsorted picture, where no arrow can be mistaken for text.
SortArrow read_sort_arrow(const QImage& sorted, const QImage& unsorted) {
    auto dark = [](const QImage& image, int x, int y) { return qGray(image.pixel(x, y)) < 170; };
    // Two pixels at either side, and the first and last row in the loop, are left out so that the
    // section's border lines do not count as caption.
    const int left = 2, right = sorted.width() - 3;
    // The left and right start beyond the opposite ends, so the first dark pixel replaces both.
    // With no dark pixel, a picture 100 wide gives 1 - 98 + 1 = -96, which fails the width check
    // in the test.
    int caption_top = -1, caption_left = right + 1, caption_right = left - 1;
    for (int y = 1; y < unsorted.height() - 1; ++y) {
        for (int x = left; x <= right; ++x) {
            if (!dark(unsorted, x, y))
                continue;
            // Rows are read from the top, so the first dark pixel found fixes the caption's first
            // row.
            if (caption_top < 0)
                caption_top = y;
            caption_left = std::min(caption_left, x);
            caption_right = std::max(caption_right, x);
        }
    }
    SortArrow arrow;
    arrow.caption_width = caption_right - caption_left + 1;
    // One count for each row that differs, from top to bottom. Rows without a difference are left
    // out, so front() and back() are the arrow's first and last row.
    std::vector<int> widths;
    int last_row = -1;
    for (int y = 0; y < sorted.height(); ++y) {
        int width = 0;
        for (int x = 0; x < sorted.width(); ++x)
            width += sorted.pixel(x, y) != unsorted.pixel(x, y) ? 1 : 0;
        if (width > 0) {
            widths.push_back(width);
            last_row = y;
        }
    }
    if (widths.empty())
        return arrow;
    arrow.found = true;
    // An arrow with rows of 1, 3 and 5 pixels has back() 5 and front() 1 and points up; 5, 3 and 1
    // points down.
    arrow.points_up = widths.back() > widths.front();
    // A picture without a caption has caption_top at -1 and cannot pass as having the arrow above
    // it.
    arrow.above_caption = caption_top >= 0 && last_row < caption_top;
    return arrow;
}

} // namespace

// The order of the slots is part of the test. The first one needs a daemon without services,
// createServices() then adds four, and later tests count on those four, on Delta running and on
// the codes it has recorded so far.
class MainWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase();
    // Qt Test calls init() before each test function and data row, so a count of boxes covers that
    // one run.
    void init() { reset_box_log(*m_instance); }
    void noServicesLeavesAUsableEmptyWindow();
    void createServices();
    void sixHeadersAtTheirRelativeWidths();
    void codedColumnsShowWords();
    void sortingSharesOneDirection_data();
    void sortingSharesOneDirection();
    void driversFilterListsOnlyDrivers();
    void minimumSizeAndLayoutOnResize();
    void windowManagerIsToldTheMinimumSize();
    void pathFollowsTheSelectionByKeyboard();
    void captionsStayClearOfTheirNeighbours();
    void customCodeTextChecks();
    void scrollBarRunsDownwardsAndIgnoresText();
    void sendClampsAndReachesTheService();
    void customCodeToStoppedServiceReportsTwice();
    void sendChecksABoxThatNeverHadTheFocus();
    void selectComputerRefreshesWithTheLocalComputer();
    void computerLabelShowsALongNameWhole();
    void everyExitClosesTheWindow_data();
    void everyExitClosesTheWindow();
    void cleanupTestCase() { m_instance.reset(); }

  private:
    std::unique_ptr<ntsys::testing::TestInstance> m_instance;
};

void MainWindowTest::initTestCase() {
    m_instance = std::make_unique<ntsys::testing::TestInstance>();
    QVERIFY2(m_instance->running(), "the test daemon did not start");
}

void MainWindowTest::noServicesLeavesAUsableEmptyWindow() {
    auto window = open_main_window();
    QVERIFY(window);
    QTreeWidget* list = list_of(*window);
    if (list->topLevelItemCount() != 0)
        QSKIP("a fresh instance already lists services");
    // The columns come with the first services listed; an empty list has none.
    QCOMPARE(list->columnCount(), 0);
    QCOMPARE(window->findChild<QLabel*>("lblComputerName")->text(), QString("(Local)"));
    // With no service under the pointer the right press must open no popup. The two buttons below
    // must likewise do nothing visible when there is nothing selected.
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, QPoint(20, 20));
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    window->findChild<QPushButton*>("cmdRefresh")->click();
    window->findChild<QPushButton*>("cmdCustomMsg")->click();
    QVERIFY(window->isVisible());
    QVERIFY(shown_boxes(*m_instance).empty());
}

// The services differ in type, start type, error control and state, so that the coded columns show
// several different words. Display names mix upper and lower case to put the sorting to the test,
// and Delta is the one left running.
void MainWindowTest::createServices() {
    QVERIFY(create_service(TestService("Alpha", "alpha Service")));
    QVERIFY(create_service(TestService("beta", "Beta Service")
                               .of_type(SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS)
                               .starting(SERVICE_AUTO_START)
                               .on_error(SERVICE_ERROR_SEVERE)));
    QVERIFY(create_service(TestService("Gamma", "Gamma Service").starting(SERVICE_DISABLED)));
    QVERIFY(create_service(TestService("Delta", "delta Service").on_error(SERVICE_ERROR_IGNORE)));
    QVERIFY(start_and_wait_running("Delta"));
}

void MainWindowTest::sixHeadersAtTheirRelativeWidths() {
    auto window = open_main_window();
    save_picture(window.get(), "helmdesk-main");
    QTreeWidget* list = list_of(*window);
    QCOMPARE(list->columnCount(), 6);
    const char* captions[] = {"Display Name", "Service Name", "Current",
                              "Service Type", "Start Type",   "Error Control"};
    const double widths[] = {0.26, 0.12, 0.07, 0.12, 0.09, 0.2};
    // The second round checks the same shares at a larger size, after one column has been dragged
    // narrow.
    for (int round = 0; round < 2; ++round) {
        int list_width = ntsys::ui::pixels_to_twips_x(list->width());
        for (int c = 0; c < 6; ++c) {
            QCOMPARE(list->headerItem()->text(c), QString(captions[c]));
            // Rounded to twips first and to pixels after that, which is why a difference of one
            // pixel is accepted. With a list of 9345 twips the first column is 2430 twips, or 162
            // pixels at 15 twips each.
            int expected = ntsys::ui::twips_to_pixels_x(int(std::lround(list_width * widths[c])));
            QVERIFY2(std::abs(list->header()->sectionSize(c) - expected) <= 1,
                     qPrintable(QString("column %1: %2 px, expected %3")
                                    .arg(c)
                                    .arg(list->header()->sectionSize(c))
                                    .arg(expected)));
        }
        list->header()->resizeSection(0, 10); // A dragged divider returns on the next resize.
        window->resize(window->width() + 150, window->height() + 60);
        // Lets the resize event be handled before the widths are read again.
        QTest::qWait(10);
    }
    QCOMPARE(window->findChild<QLabel*>("lblComputerName")->text(), QString("(Local)"));
    // Filling the list makes its first row the current one.
    QCOMPARE(list->currentItem(), list->topLevelItem(0));
}

void MainWindowTest::codedColumnsShowWords() {
    auto window = open_main_window();
    // The words are in column order: display name, service name, state, type, start type and error
    // control.
    struct Row {
        const char* name;
        QStringList words;
    } rows[] = {
        {"Alpha", {"alpha Service", "Alpha", "Stopped", "Own Process", "Manual", "Normal Error Trapping"}},
        {"beta",
         {"Beta Service", "beta", "Stopped", "Interactive/Own Proc", "Automatic", "Servere Error Trapping"}},
        {"Gamma", {"Gamma Service", "Gamma", "Stopped", "Own Process", "Disabled", "Normal Error Trapping"}},
        {"Delta", {"delta Service", "Delta", "Running", "Own Process", "Manual", "Ignore Errors"}},
    };
    for (const auto& row : rows) {
        QTreeWidgetItem* item = item_of(*window, row.name);
        QVERIFY2(item, row.name);
        for (int c = 0; c < 6; ++c)
            QVERIFY2(item->text(c) == row.words[c],
                     qPrintable(QString("%1, column %2: \"%3\", expected \"%4\"")
                                    .arg(row.name)
                                    .arg(c)
                                    .arg(item->text(c), row.words[c])));
    }
}

// The clicks are header positions counted from 1, while column is counted from 0, so a click on 2
// sorts by column 1.
void MainWindowTest::sortingSharesOneDirection_data() {
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("order");
    QTest::newRow("first click descends") << QList<int>{2} << 1 << int(Qt::DescendingOrder);
    QTest::newRow("second click ascends") << QList<int>{2, 2} << 1 << int(Qt::AscendingOrder);
    QTest::newRow("next column descends") << QList<int>{2, 2, 3} << 2 << int(Qt::DescendingOrder);
    // One direction is shared by the whole list and turns with each click, whichever header is
    // hit. The click on 1 makes it descending, and the click on 4 turns it to ascending although
    // that column was not sorted before.
    QTest::newRow("direction carries over") << QList<int>{1, 4} << 3 << int(Qt::AscendingOrder);
    QTest::newRow("by words of the start type") << QList<int>{5} << 4 << int(Qt::DescendingOrder);
}

void MainWindowTest::sortingSharesOneDirection() {
    QFETCH(QList<int>, clicks);
    QFETCH(int, column);
    QFETCH(int, order);
    auto window = open_main_window();
    QTreeWidget* list = list_of(*window);
    QHeaderView* header = list->header();
    for (int position : clicks) {
        // The section is located anew for each click, in the coordinates of the header's viewport,
        // which is what receives the mouse.
        QRect section(header->sectionViewportPosition(position - 1), 0, header->sectionSize(position - 1),
                      header->height());
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, section.center());
    }
    QCOMPARE(list->sortColumn(), column);
    QCOMPARE(int(header->sortIndicatorOrder()), order);
    save_picture(window.get(),
                 QString("helmdesk-sorted-") + QString(QTest::currentDataTag()).replace(' ', '-'));
    // The arrow points up for an ascending sort and stands above the caption, which stays whole at
    // the column's width, narrow as it may be.
    QRect section(header->sectionViewportPosition(column), 0, header->sectionSize(column), header->height());
    QImage sorted = header->viewport()->grab(section).toImage();
    // Hiding the indicator gives the same section at the same size without its arrow, so the two
    // pictures differ by the arrow alone. It is shown again right after, since the test goes on
    // with this window.
    header->setSortIndicatorShown(false);
    QImage unsorted = header->viewport()->grab(section).toImage();
    header->setSortIndicatorShown(true);
    SortArrow arrow = read_sort_arrow(sorted, unsorted);
    QVERIFY(arrow.found);
    QCOMPARE(arrow.points_up, order == Qt::AscendingOrder);
    QVERIFY2(arrow.above_caption, "the arrow reaches into the caption");
    QString caption = list->headerItem()->text(column);
    // The advance includes the blank space at the sides of the first and last letter, which has no
    // dark pixels; the 3 pixels below allow for that.
    int whole = QFontMetrics(header->font()).horizontalAdvance(caption);
    QVERIFY2(
        arrow.caption_width >= whole - 3,
        qPrintable(QString("%1 spans %2 px of its %3").arg(caption).arg(arrow.caption_width).arg(whole)));
    QStringList shown = column_texts(*window, column);
    // Neighbours may be equal, as several services share a word such as Manual; a comparison of 0
    // fits both directions.
    for (int i = 1; i < shown.size(); ++i) {
        int comparison = shown[i - 1].compare(shown[i], Qt::CaseInsensitive);
        QVERIFY2(order == Qt::AscendingOrder ? comparison <= 0 : comparison >= 0,
                 qPrintable(shown[i - 1] + " before " + shown[i]));
    }
    // Each item leads back to its own service, wherever sorting put it.
    QLabel* path = window->findChild<QLabel*>("lblData");
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list->topLevelItem(i);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        // Column 1 holds the service name, by which the expected path is looked up independently
        // of the row's place.
        std::string expected = image_path_of(TestService(item->text(1).toStdString()));
        QCOMPARE(path->text(), QString::fromStdString(expected));
    }
}

void MainWindowTest::driversFilterListsOnlyDrivers() {
    auto window = open_main_window();
    QTest::mouseClick(window->findChild<QRadioButton*>("optServiceType1"), Qt::LeftButton);
    QStringList kinds = column_texts(*window, 3);
    // The loop below would pass on an empty list, so there must be at least one driver for it to
    // judge.
    QVERIFY2(!kinds.isEmpty(), "this computer lists no drivers");
    for (const QString& kind : kinds)
        QVERIFY2(kind == "NT Device Drive" || kind == "NT File System" || kind == "Unknown",
                 qPrintable(kind));
    QCOMPARE(item_of(*window, "Alpha"), nullptr);
    save_picture(window.get(), "helmdesk-drivers");
    QTest::mouseClick(window->findChild<QRadioButton*>("optServiceType0"), Qt::LeftButton);
    // The first option lists drivers and services together: the drivers counted before plus the
    // four from createServices(). The third option then leaves those four.
    QCOMPARE(column_texts(*window, 3).size(), kinds.size() + 4);
    QTest::mouseClick(window->findChild<QRadioButton*>("optServiceType2"), Qt::LeftButton);
    QCOMPARE(column_texts(*window, 3).size(), 4);
}

void MainWindowTest::minimumSizeAndLayoutOnResize() {
    auto window = open_main_window();
    auto outer_twips = [&] {
        QSize outer = window->frameGeometry().size();
        return QSize(ntsys::ui::pixels_to_twips_x(outer.width()),
                     ntsys::ui::pixels_to_twips_y(outer.height()));
    };
    // resize() takes the inner size, while the minimum is set for the outer one, so the frame is
    // subtracted before asking for 5000 x 2000 twips.
    QSize extra = window->frameGeometry().size() - window->size();
    window->resize(ntsys::ui::twips_to_pixels_x(5000) - extra.width(),
                   ntsys::ui::twips_to_pixels_y(2000) - extra.height());
    // Polled, because the window corrects its size in answer to the resize and not within the
    // call. Both measures are too small here and both snap to the minimum.
    QTRY_COMPARE(outer_twips(), QSize(8940, 3555));

    window->resize(ntsys::ui::twips_to_pixels_x(12000), ntsys::ui::twips_to_pixels_y(7000));
    QTest::qWait(10);
    QTreeWidget* list = list_of(*window);
    QWidget* inner = window->centralWidget();
    // The same rule as in the layout tests, now taken from the real central widget: 180 twips less
    // than its width and 1560 less than its height.
    QCOMPARE(list->geometry(),
             ntsys::ui::rect_from_twips(90, 270, ntsys::ui::pixels_to_twips_x(inner->width()) - 180,
                                        ntsys::ui::pixels_to_twips_y(inner->height()) - 1560));
    QCOMPARE(window->findChild<QPushButton*>("cmdExit")->geometry().right(), list->geometry().right());
    QCOMPARE(window->findChild<QLabel*>("lblData")->geometry().right(), list->geometry().right());

    // Minimising reports no inner area; the list must come back with exactly this rectangle.
    QRect before = list->geometry();
    window->showMinimized();
    QTest::qWait(10);
    window->showNormal();
    QTRY_COMPARE(list->geometry(), before);
}

// The size a resize snaps back to is the smallest the border can be dragged to.
void MainWindowTest::windowManagerIsToldTheMinimumSize() {
    auto window = open_main_window();
    QSize frame = window->frameGeometry().size() - window->size();
    // The widget's minimum leaves out the frame, so the frame is added to compare with the outer
    // minimum.
    QSize smallest = window->minimumSize() + frame;
    QCOMPARE(QSize(ntsys::ui::pixels_to_twips_x(smallest.width()),
                   ntsys::ui::pixels_to_twips_y(smallest.height())),
             QSize(8940, 3555));
    // The window manager gets its hint from the native window, so the limit must have arrived
    // there and not just on the widget.
    QCOMPARE(window->windowHandle()->minimumSize(), window->minimumSize());
}

// Path always shows the selected service, the one a right-click or Send acts on.
void MainWindowTest::pathFollowsTheSelectionByKeyboard() {
    auto window = open_main_window();
    QTreeWidget* list = list_of(*window);
    auto* path = window->findChild<QLabel*>("lblData");
    // Gives a text that is no path unless exactly one item is selected, so a lost or doubled
    // selection fails the comparison.
    auto path_of_selected = [&] {
        QList<QTreeWidgetItem*> selected = list->selectedItems();
        return selected.size() == 1
                   ? QString::fromStdString(image_path_of(TestService(selected[0]->text(1).toStdString())))
                   : QString("(not one selected item)");
    };
    QCOMPARE(path->text(), path_of_selected()); // The refresh selected the first service.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(0)).center());
    QSet<QString> shown{path->text()};
    // From the first row, Down twice reaches the second and third, End the fourth, and Up the
    // third again. With the starting path that makes four different paths for four services.
    for (Qt::Key key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_End, Qt::Key_Up}) {
        QTest::keyClick(list, key);
        QCOMPARE(path->text(), path_of_selected());
        shown.insert(path->text());
    }
    QCOMPARE(shown.size(), 4); // Every key moved to another service.
}

void MainWindowTest::captionsStayClearOfTheirNeighbours() {
    auto window = open_main_window();
    auto right_of = [&](const char* name) { return window->findChild<QWidget*>(name)->geometry().right(); };
    auto left_of = [&](const char* name) { return window->findChild<QWidget*>(name)->geometry().left(); };
    // In the designed layout the caption ends at 315 + 1260 = 1575 twips and the box starts at
    // 1590, one pixel further at 15 twips each, so a slightly wider caption would already touch
    // it.
    QVERIFY2(right_of("lblCaption2") < left_of("txtCustMsg"),
             qPrintable(QString("Custom Message: ends at %1, the box starts at %2")
                            .arg(right_of("lblCaption2"))
                            .arg(left_of("txtCustMsg"))));
    QVERIFY(right_of("lblCaption1") < left_of("lblData"));
    QVERIFY(right_of("lblCaption3") < left_of("lblComputerName"));
}

void MainWindowTest::customCodeTextChecks() {
    auto window = open_main_window();
    QApplication::setActiveWindow(window.get());
    // The check on leaving runs when the box loses the focus, and focus moves are delivered in an
    // active window, so the window has to be active first.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* text = window->findChild<QLineEdit*>("txtCustMsg");
    QCOMPARE(text->text(), QString("128"));
    // An empty box is refilled at once by the edit check, without waiting for the focus to leave.
    text->clear();
    QCOMPARE(text->text(), QString("128"));
    text->setText("x7");
    QCOMPARE(text->text(), QString("128"));

    struct Case {
        const char* typed;
        const char* after_leaving;
    } cases[] = {{"5", "128"}, {"300", "255"}, {"200", "200"}, {"254.5", "254.5"}};
    for (const auto& c : cases) {
        text->setFocus();
        // Typing replaces the selected text. Clearing the box first would bring back 128, and the
        // typed digits would be added to that.
        text->selectAll();
        QTest::keyClicks(text, c.typed);
        // A number out of range is left alone while it is being typed; moving the focus to the
        // button below is what corrects it.
        QCOMPARE(text->text(), QString(c.typed));
        window->findChild<QPushButton*>("cmdRefresh")->setFocus();
        QCOMPARE(text->text(), QString(c.after_leaving));
    }
}

void MainWindowTest::scrollBarRunsDownwardsAndIgnoresText() {
    auto window = open_main_window();
    auto* text = window->findChild<QLineEdit*>("txtCustMsg");
    auto* bar = window->findChild<DownwardScrollBar*>("vscrlCustom");
    // Points on the upper and the lower arrow, a few pixels in from the ends.
    QPoint up(bar->width() / 2, 2), down(bar->width() / 2, bar->height() - 3);
    text->setText("200");
    // The bar steps from its own value, still 128, and not from the 200 in the box, so the box
    // shows 129 and not 201.
    QTest::mouseClick(bar, Qt::LeftButton, {}, up);
    QCOMPARE(text->text(), QString("129"));
    QTest::mouseClick(bar, Qt::LeftButton, {}, down);
    QCOMPARE(text->text(), QString("128"));
    // At 128 the lower end is reached, and another click down must not go below it.
    QTest::mouseClick(bar, Qt::LeftButton, {}, down);
    QCOMPARE(bar->Value(), 128);
    // Setting the bar writes the box, although writing the box does not move the bar.
    bar->setCodeValue(255);
    QCOMPARE(text->text(), QString("255"));
    QTest::mouseClick(bar, Qt::LeftButton, {}, up);
    QCOMPARE(bar->Value(), 255);
    QCOMPARE(text->text(), QString("255"));
}

void MainWindowTest::sendClampsAndReachesTheService() {
    auto window = open_main_window();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    select_service(*window, "Delta");
    auto* text = window->findChild<QLineEdit*>("txtCustMsg");
    text->setFocus();
    text->selectAll();
    QTest::keyClicks(text, "300");
    // A real click, because it takes the focus from the box first: the leaving check turns 300
    // into 255, and then the button sends that.
    QTest::mouseClick(window->findChild<QPushButton*>("cmdCustomMsg"), Qt::LeftButton);
    QCOMPARE(text->text(), QString("255"));
    // The service records a code in its own process some time after the send has returned, so the
    // record is polled.
    QTRY_COMPARE(recorded_codes("Delta"), std::vector<int>{255});
    text->setText("129");
    // Alt+D presses the send button by its shortcut letter. The record must now hold both codes in
    // the order sent.
    QTest::keyClick(window.get(), Qt::Key_D, Qt::AltModifier);
    QTRY_COMPARE(recorded_codes("Delta"), (std::vector<int>{255, 129}));
    QVERIFY(shown_boxes(*m_instance).empty());
    QCOMPARE(window->findChild<QWidget*>("frmWait"), nullptr);
}

void MainWindowTest::customCodeToStoppedServiceReportsTwice() {
    auto window = open_main_window();
    select_service(*window, "Alpha");
    window->findChild<QLineEdit*>("txtCustMsg")->setText("129");
    window->findChild<QPushButton*>("cmdCustomMsg")->click();
    // Boxes are written to the log in this test instead of waiting on the screen, so click()
    // returns and both can be read together.
    auto boxes = shown_boxes(*m_instance);
    QCOMPARE(boxes.size(), std::size_t(2));
    // 1062 is the system's error for a service that has not been started. The first box gives that
    // reason with no icon, and the second names the code that was not sent.
    QCOMPARE(QString::fromStdString(boxes[0].text),
             QString("Failed: Error 1062, ") + QString::fromStdU16String(GetAPIErrorText(1062)));
    QCOMPARE(boxes[0].style, 0u);
    QCOMPARE(QString::fromStdString(boxes[1].text),
             QString("Failed to successfully send custom message #129"));
    QCOMPARE(boxes[1].style, unsigned(MB_ICONEXCLAMATION));
    QCOMPARE(QString::fromStdString(boxes[1].title), QString("Helmdesk"));
    QCOMPARE(window->findChild<QWidget*>("frmWait"), nullptr);
}

// Without the focus (the window not active, or the focus elsewhere) the box never lost it either:
// Send still sends a custom code, not the typed 5, which is the shutdown request.
void MainWindowTest::sendChecksABoxThatNeverHadTheFocus() {
    auto window = open_main_window();
    select_service(*window, "Delta");
    auto* text = window->findChild<QLineEdit*>("txtCustMsg");
    // Setting the text runs the edit check alone, which lets 5 stand; the correction is therefore
    // left to Send.
    text->setText("5");
    QVERIFY(!text->hasFocus());
    // Delta already holds codes from the test before, so the count is compared with this one
    // instead of a fixed number.
    std::size_t before = recorded_codes("Delta").size();
    window->findChild<QPushButton*>("cmdCustomMsg")->click();
    QCOMPARE(text->text(), QString("128"));
    QTRY_COMPARE(recorded_codes("Delta").size(), before + 1);
    QCOMPARE(recorded_codes("Delta").back(), 128);
    // Delta still running shows that the shutdown request did not reach it.
    QCOMPARE(current_state("Delta"), DWORD(SERVICE_RUNNING));
    QCOMPARE(window->findChild<QWidget*>("frmWait"), nullptr);
    QVERIFY(shown_boxes(*m_instance).empty());
}

void MainWindowTest::selectComputerRefreshesWithTheLocalComputer() {
    auto window = open_main_window();
    QTreeWidget* list = list_of(*window);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualItemRect(list->topLevelItem(0)).center());
    auto* path = window->findChild<QLabel*>("lblData");
    // Shows that there is a path before the refresh, so the comparison at the end is not between
    // two empty texts.
    QVERIFY(!path->text().isEmpty());
    // The dialog lists this computer alone; Enter accepts it.
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            QTest::keyClick(dialog, Qt::Key_Return);
    });
    window->findChild<QAction*>("mnuFileSelectComputer")->trigger();
    // The refresh selects the first service again, and Path shows it.
    QCOMPARE(path->text(), QString::fromStdString(
                               image_path_of(TestService(list->topLevelItem(0)->text(1).toStdString()))));
    QCOMPARE(window->findChild<QLabel*>("lblComputerName")->text(), QString("(Local)"));
    // Still four rows: the refresh has to replace the list, not append to it.
    QCOMPARE(list->topLevelItemCount(), 4);
}

// The label sizes itself to a name longer than its designed width, also for a computer that does
// not answer (the list then keeps the previous report).
void MainWindowTest::computerLabelShowsALongNameWhole() {
    auto window = open_main_window();
    const QString name = "\\\\A-COMPUTER-WITH-A-LONG-NAME";
    // These two calls leave the window with the answer an accepted dialog would give. The flag has
    // to be false, because after a cancelled answer the close box does nothing and the label would
    // not change.
    window->IsCancelled(false);
    window->ComputerName(name.toStdU16String());
    // The close box hands nothing over, so the main window acts on the answer given above.
    QTimer::singleShot(0, [] {
        if (QWidget* dialog = QApplication::activeModalWidget())
            dialog->close();
    });
    window->findChild<QAction*>("mnuFileSelectComputer")->trigger();
    auto* label = window->findChild<QLabel*>("lblComputerName");
    QCOMPARE(label->text(), name);
    // Compared with the width the label itself asks for, so the check holds for whatever font is
    // in use.
    QVERIFY2(label->width() >= label->sizeHint().width(),
             qPrintable(QString("%1 px shown of %2").arg(label->width()).arg(label->sizeHint().width())));
    QCOMPARE(list_of(*window)->topLevelItemCount(), 4);
    save_picture(window.get(), "helmdesk-far-computer");
}

void MainWindowTest::everyExitClosesTheWindow_data() {
    // Apart from Esc, which stands for the key, the values are the object names of the button and
    // the menu action.
    QTest::addColumn<QString>("way");
    QTest::newRow("Esc") << "Esc";
    QTest::newRow("Exit button") << "cmdExit";
    QTest::newRow("File > Exit") << "mnuFileExit";
}

void MainWindowTest::everyExitClosesTheWindow() {
    QFETCH(QString, way);
    auto window = open_main_window();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    // The key goes to the list and not to the window, so Esc must work while a child has the
    // focus.
    if (way == "Esc")
        QTest::keyClick(window->findChild<QTreeWidget*>("lstvwServices"), Qt::Key_Escape);
    else if (way == "cmdExit")
        QTest::mouseClick(window->findChild<QPushButton*>("cmdExit"), Qt::LeftButton);
    else
        window->findChild<QAction*>("mnuFileExit")->trigger();
    // Polled, so that a close which is carried out through the event loop has time to happen.
    QTRY_VERIFY(!window->isVisible());
}

NTSYS_QT_TEST(MainWindowTest)

#include "main_window_test.moc"
