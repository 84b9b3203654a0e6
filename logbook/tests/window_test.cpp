// The main window against a real daemon: the list's content and order, the detail window, the
// filter applied by the daemon, find, following the log as it is written, wrapping and clearing.
#include "entry_text.h"
#include "frmDetail.h"
#include "frmFilter.h"
#include "frmFind.h"
#include "frmHelmdesk.h"
#include "frmLogSettings.h"
#include "logbook_command_line.h"
#include "logbook_fixture.h"
#include "open_logbook.h"
#include "window_fixture.h"

#include "testing/qt_test.h"
#include "testing/temporary_folder.h"
#include "testing/test_instance.h"

#include <api_error_text.h>

#include <ntsys/registry.h>
#include <ntsys/text.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

using namespace logbook;
using namespace logbook::testing;
using ntsys::testing::TestInstance;

namespace {

// The name of the account the tests run under, which the list shows as the writer of their
// entries. Empty when the user id has no passwd entry.
QString root_name() {
    passwd* account = ::getpwuid(::getuid());
    return account ? QString::fromUtf8(account->pw_name) : QString();
}

// Builds the text an error box is expected to show, so that tests compare the code and its wording
// exactly.
std::string failure_text(DWORD error) {
    return "Failed: Error " + std::to_string(error) + ", " + ntsys::to_utf8(GetAPIErrorText(LONG(error)));
}

// Writes entries numbered from "entry 0" upwards. Numbering restarts at 0 with each call, so two
// calls leave entries with the same text. A failed QVERIFY leaves only this helper; the calling
// test runs on, already marked as failed.
void write_many(int count, WORD type = EVENTLOG_INFORMATION_TYPE) {
    for (int i = 0; i < count; ++i)
        QVERIFY(write_entry("Quill", {type, 1, 101, {"entry " + std::to_string(i)}, {}}));
}

// Limits the Application log to about `entries` entries the size of record `number`, and waits until
// the daemon has read the new limit.
bool limit_log_to_entries_like(DWORD number, DWORD entries) {
    // Reads the one record asked for, to learn its size in bytes. A record that can't be read
    // gives false rather than a limit computed from nothing.
    DWORD error = ERROR_SUCCESS;
    auto reader = LogReader::open("", "Application", error);
    std::vector<EventRecord> page;
    if (!reader || reader->page(number, true, 1, page) != ERROR_SUCCESS || page.size() != 1)
        return false;
    LogSettingValues settings;
    // The limit is in bytes: with records of 200 bytes, 20 entries make 4000. Records of other
    // lengths fit in greater or smaller number, so callers may count on about that many only.
    settings.max_size = entries * page[0].header.Length;
    if (write_log_settings("", "Application", settings) != ERROR_SUCCESS)
        return false;
    QTest::qWait(1100); // The daemon reads the limits again once a second.
    return true;
}

} // namespace

class LogbookWindowTest : public QObject {
    Q_OBJECT

  private slots:
    void listShowsEntriesNewestFirstWithTheirTexts();
    void detailShowsDescriptionAndData();
    void filterIsAppliedByTheDaemon();
    void filterRefusesWhatDoesNotParse();
    void findSearchesDescriptionsBothWays();
    void findCanBeCancelled();
    void followsNewEntriesKeepingSelectionAndScroll();
    void firstEntriesOfAnEmptyLogAreSelected();
    void wrapDropsWhatIsGoneAndSaysSo();
    void logWithGapsIsListedByWhatExists();
    void clearSavesThenClearsAndNumbersGoOn();
    void clearFromTheMenuReplacesTheFileTheUserChose();
    void logSettingsAreStoredOnTheLogKey();
    void commandLineOpensAtTheSource();
    // Not a test itself: QtTest calls the slot with the _data suffix first and then runs
    // commandLine once for each row it added.
    void commandLine_data();
    void commandLine();
    void usageIsAnsweredWithoutADisplay();
    void helmdeskStartsLogbookAtTheService();
    void othersAreRefusedTheSettings();
    void eachMenuHasDistinctAccessKeys();
    void eventColumnShowsTheWidestIdWhole();
};

void LogbookWindowTest::listShowsEntriesNewestFirstWithTheirTexts() {
    TestInstance instance({"--computer-name", "loghost"});
    register_quill();
    // The three categories cover three ways of naming: 1 is found in Quill's category file as
    // "Disk", 0 is shown as "None", and 9 of a source without such a file stays a number in
    // brackets, "(9)".
    QVERIFY(write_entry("Quill", {EVENTLOG_ERROR_TYPE, 1, 100, {"Disk D:", "12"}, {}}));
    QVERIFY(write_entry("Quill", {EVENTLOG_WARNING_TYPE, 0, 101, {"home"}, {}}));
    QVERIFY(write_entry("Unregistered", {EVENTLOG_AUDIT_FAILURE, 9, 7, {}, {}}));
    auto window = open_window();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString("Logbook - Application Log on \\\\LOGHOST"));
    // Row 0 is the entry written last, so each expected list runs against the order of writing.
    QCOMPARE(column_texts(*window, EntryModel::Source), QStringList({"Unregistered", "Quill", "Quill"}));
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"7", "101", "100"}));
    QCOMPARE(column_texts(*window, EntryModel::Category), QStringList({"(9)", "None", "Disk"}));
    QCOMPARE(column_texts(*window, EntryModel::User), QStringList({root_name(), root_name(), root_name()}));
    QCOMPARE(column_texts(*window, EntryModel::Computer), QStringList({"LOGHOST", "LOGHOST", "LOGHOST"}));
    QString today = QDate::currentDate().toString("yyyy-MM-dd");
    QVERIFY2(column_texts(*window, EntryModel::Date).first() == today,
             qPrintable(column_texts(*window, 0).first()));
    // The type has no text in the row: it is an icon in the first column, with its name as the
    // tooltip.
    QVERIFY(!window->model().data(window->model().index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    QCOMPARE(window->model().data(window->model().index(0, 0), Qt::ToolTipRole).toString(),
             QString("Failure Audit"));
    QCOMPARE(window->StatusText(), QString("3 events in the log"));
    QCOMPARE(window->SelectedRow(), 0);
    helmdesk::testing::save_picture(window.get(), "logbook-main");

    // Oldest first turns the same three rows round, and the menu entry keeps a check mark to show
    // the order in force.
    window->findChild<QAction*>("mnuViewOldest")->trigger();
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"100", "101", "7"}));
    QVERIFY(window->findChild<QAction*>("mnuViewOldest")->isChecked());
}

void LogbookWindowTest::detailShowsDescriptionAndData() {
    TestInstance instance({"--computer-name", "loghost"});
    register_quill();
    // The data mixes printable and unprintable bytes, and its length of 7 is not a multiple of
    // four, so the word view below has to deal with an incomplete last word.
    QVERIFY(write_entry(
        "Quill", {EVENTLOG_ERROR_TYPE, 2, 100, {"Disk D:", "12"}, std::string("AB\x01\x02\x03\x04\xff", 7)}));
    QVERIFY(write_entry("Nowhere", {EVENTLOG_WARNING_TYPE, 0, 55, {"left"}, {}}));
    auto window = open_window();
    QVERIFY(window);
    // Row 0 is the entry from Nowhere, written last; the Quill entry with the data is row 1.
    window->SelectRow(1);
    frmDetail* detail = window->ShowDetail();
    QVERIFY(detail);
    QCOMPARE(detail->DescriptionText().trimmed(), QString("Disk D: is full: 12 bytes left."));
    QStringList fields;
    for (int i = 0; i < 8; ++i)
        fields << detail->findChild<QLabel*>(QString("lblField%1").arg(i))->text();
    // The first two labels are left out of the comparison; the other six are checked in their
    // order on the window.
    QCOMPARE(fields.mid(2), QStringList({root_name(), "LOGHOST", "100", "Quill", "Error", "Network"}));
    // Bytes that aren't printable appear as dots on the right, so the seven bytes end in "AB" and
    // five dots.
    QCOMPARE(detail->DataText(), QString("0000: 41 42 01 02 03 04 ff                             AB....."
                                         "\n"));
    // Words are put together with the lowest byte first: 41 42 01 02 becomes 02014241, and the
    // remaining 03 04 ff becomes ff0403.
    detail->ShowWords(true);
    // The last word holds the three bytes left.
    QCOMPARE(detail->DataText(), QString("0000: 02014241   ff0403 ") + QString(18, ' ') + " AB.....\n");
    helmdesk::testing::save_picture(detail, "logbook-detail");

    // The entry above, from a source with no message file: the standard text says so.
    detail->findChild<QPushButton*>("cmdPrevious")->click();
    // Stepping in the detail window moves the list's selection along, so both stay on the same
    // entry.
    QCOMPARE(detail->Row(), 0);
    QCOMPARE(window->SelectedRow(), 0);
    QVERIFY2(detail->DescriptionText().startsWith("The source Nowhere has no message file registered"),
             qPrintable(detail->DescriptionText()));
    // Its strings are all the entry says, so they are shown below the standard text.
    QVERIFY2(detail->DescriptionText().endsWith("The entry's strings:\nleft"),
             qPrintable(detail->DescriptionText()));
    // Row 0 has nothing above it, so the button is disabled instead of doing nothing or wrapping
    // to the end.
    QVERIFY(!detail->findChild<QPushButton*>("cmdPrevious")->isEnabled());
    detail->findChild<QPushButton*>("cmdNext")->click();
    QCOMPARE(detail->Row(), 1);
}

void LogbookWindowTest::filterIsAppliedByTheDaemon() {
    TestInstance instance({"--computer-name", "loghost"});
    register_quill();
    // The two entries to be found lie between two blocks of 300, which makes 602 in all and puts
    // them well away from both ends of the log.
    write_many(300);
    QVERIFY(write_entry("Quill", {EVENTLOG_ERROR_TYPE, 2, 100, {"a"}, {}}));
    QVERIFY(write_entry("Other", {EVENTLOG_WARNING_TYPE, 2, 5, {}, {}}));
    write_many(300);
    auto window = open_window();
    QVERIFY(window);
    EntryFilter filter;
    filter.types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE;
    window->ApplyFilter(filter);
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"5", "100"}));
    // Reading exactly two records shows that the other 600 never reached the window. A filter
    // applied in the window would give the same rows but a far higher count.
    QVERIFY2(window->model().records_read() == 2,
             qPrintable(QString::number(window->model().records_read())));
    QCOMPARE(window->StatusText(), QString("Filtered: 2 shown of 602 events in the log"));
    QVERIFY(!window->findChild<QAction*>("mnuViewAll")->isChecked());

    filter = {};
    // Category 2 alone would match both entries, 100 and 5. The source narrows it to the first,
    // and its lower-case spelling shows that case doesn't matter.
    filter.category = 2;
    filter.source = "quill";
    window->ApplyFilter(filter);
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"100"}));
    filter = {};
    // Every entry was written under this account, so all 602 pass and the list is long enough to
    // need more than one page.
    filter.user = root_name().toStdString();
    window->ApplyFilter(filter);
    // A filtered list fetches a page at a time, as the list reaches its end.
    int fetched = window->model().rowCount();
    // The exact number depends on how many pages the view asked for, so only whole pages of 100
    // and an unfinished list are required. The "+" in the status text tells the user that the
    // count isn't final.
    QVERIFY2(fetched >= 100 && fetched < 602 && fetched % 100 == 0, qPrintable(QString::number(fetched)));
    QVERIFY(window->model().more_to_fetch());
    QVERIFY(window->StatusText().startsWith(QString("Filtered: %1+ shown").arg(fetched)));
    // Reset just before the step under test, so that exactly one box can be expected afterwards.
    helmdesk::testing::reset_box_log(instance);
    // A name that maps to no account is answered with an error box, not with an empty list that
    // would look like a result.
    filter.user = "no-such-account";
    window->ApplyFilter(filter);
    auto boxes = helmdesk::testing::shown_boxes(instance);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, failure_text(ERROR_NONE_MAPPED));
    window->findChild<QAction*>("mnuViewAll")->trigger();
    // Without a filter the row count is the whole log at once, unlike the paged list above.
    QCOMPARE(window->model().rowCount(), 602);
}

void LogbookWindowTest::filterRefusesWhatDoesNotParse() {
    TestInstance instance;
    auto window = open_window();
    QVERIFY(window);
    EntryFilter current;
    current.types = EVENTLOG_ERROR_TYPE;
    current.event_id = 42;
    // The dialog starts from the filter in force: only the error type was set, so box 2 is checked
    // and box 0 is not.
    frmFilter dialog(*window, current);
    QVERIFY(dialog.type_box(2)->isChecked());
    QVERIFY(!dialog.type_box(0)->isChecked());
    QCOMPARE(dialog.findChild<QLineEdit*>("txtEventId")->text(), QString("42"));
    helmdesk::testing::save_picture(&dialog, "logbook-filter");
    QString wrong;
    // A category is a 16-bit number, so 70000 is over the largest value, 65535. ReadFilter gives
    // no filter and puts the name of the refused field into wrong.
    dialog.findChild<QLineEdit*>("txtCategory")->setText("70000");
    QVERIFY(!dialog.ReadFilter(wrong));
    QCOMPARE(wrong, QString("Category"));
    // The category is made valid again first; otherwise it would still be a reason to refuse, and
    // the check of the event id would prove nothing.
    dialog.findChild<QLineEdit*>("txtCategory")->setText("3");
    dialog.findChild<QLineEdit*>("txtEventId")->setText("x");
    QVERIFY(!dialog.ReadFilter(wrong));
    QCOMPARE(wrong, QString("Event ID"));
    // Ids as the tools take them: decimal, or hexadecimal after 0x; "010" is ten.
    const std::pair<const char*, std::optional<DWORD>> ids[] = {
        {"0x40000002", 0x40000002u}, {"0XfF", 255u},         {"010", 10u},
        {"4294967295", 0xFFFFFFFFu}, {"0x", std::nullopt},   {"0x1FFFFFFFF", std::nullopt},
        {"+5", std::nullopt},        {"0x-1", std::nullopt}, {"12ab", std::nullopt}};
    // An expected nullopt marks a text that must be refused. 4294967295 is the largest 32-bit
    // value and passes, while 0x1FFFFFFFF needs 33 bits and does not. The category still holds 3,
    // so a refusal comes from the id alone.
    for (const auto& [text, expected] : ids) {
        dialog.findChild<QLineEdit*>("txtEventId")->setText(text);
        auto read = dialog.ReadFilter(wrong);
        QVERIFY2(bool(read) == bool(expected), text);
        if (expected)
            QVERIFY2(read->event_id == expected, text);
    }
    // The id field still holds the refused "12ab". Clearing has to remove that too, or ReadFilter
    // would give nothing here.
    dialog.findChild<QPushButton*>("cmdClear")->click();
    auto cleared = dialog.ReadFilter(wrong);
    QVERIFY(cleared);
    QVERIFY(!cleared->any());
}

void LogbookWindowTest::findSearchesDescriptionsBothWays() {
    TestInstance instance;
    register_quill();
    // 262 entries in all: this one is the oldest and ends up at row 261. "volume two" has ten
    // newer entries above it and ends up at row 10.
    QVERIFY(write_entry("Quill", {EVENTLOG_ERROR_TYPE, 0, 100, {"Volume Seven", "3"}, {}}));
    write_many(250);
    QVERIFY(write_entry("Quill", {EVENTLOG_ERROR_TYPE, 0, 100, {"volume two", "9"}, {}}));
    write_many(10);
    auto window = open_window();
    QVERIFY(window);
    window->SelectRow(0);
    // The search starts next to the selected row, not on it: from row 0 it finds row 10, and from
    // row 10 it goes on to row 261 instead of finding row 10 again.
    QCOMPARE(find_entry(*window, "VOLUME", false, FindDirection::Down), 10);
    window->SelectRow(10);
    QCOMPARE(find_entry(*window, "VOLUME", false, FindDirection::Down), 261);
    // Upwards from row 10 only rows 9 to 0 are left. The match at row 261 is not found, because
    // the search doesn't wrap round at the end of the list.
    QCOMPARE(find_entry(*window, "Volume Seven", true, FindDirection::Up), -1);
    window->SelectRow(261);
    // With case respected, "volume" matches the lower-case text of row 10.
    QCOMPARE(find_entry(*window, "volume", true, FindDirection::Up), 10);
    QCOMPARE(find_entry(*window, "nothing holds this", false, FindDirection::Down), -1);
    // On a filtered list the search fetches the pages it reaches.
    EntryFilter information;
    // This leaves the 260 entries of write_many. The newest ten are "entry 9" to "entry 0", so
    // entry 3 is at row 6. The block of 250 starts at row 10 with entry 249, which puts its entry
    // 3 at 10 + 246 = 256.
    information.types = EVENTLOG_INFORMATION_TYPE;
    window->ApplyFilter(information);
    QCOMPARE(find_entry(*window, "of entry 3 finished", false, FindDirection::Down), 6);
    window->SelectRow(6);
    QCOMPARE(find_entry(*window, "of entry 3 finished", false, FindDirection::Down), 256);
    // Row 256 lies on the third page of 100, which holds the last 60 entries, so reaching it has
    // fetched the whole list.
    QCOMPARE(window->model().rowCount(), 260);
}

void LogbookWindowTest::findCanBeCancelled() {
    TestInstance instance;
    register_quill();
    // Written first and therefore last in the list: with 1000 newer entries above it, it is at row
    // 1000.
    QVERIFY(write_entry("Quill", {EVENTLOG_ERROR_TYPE, 0, 100, {"Far end", "1"}, {}}));
    write_many(1000);
    auto window = open_window();
    QVERIFY(window);
    window->SelectRow(0);
    // Its progress window shows at once here; cancelled as soon as it lets events through, the
    // search does not reach the entry at the far end.
    bool cancelled = false;
    // The search blocks this function, so the cancel has to be queued beforehand; it runs when the
    // search first processes events. The flag shows that the progress window was really found,
    // since -1 alone could also mean that there was no match.
    QTimer::singleShot(0, [&] {
        if (auto* progress = window->findChild<QProgressDialog*>("frmFindProgress")) {
            progress->cancel();
            cancelled = true;
        }
    });
    QCOMPARE(find_entry(*window, "Far end", false, FindDirection::Down, 0), -1);
    QVERIFY(cancelled);
    // The same search, left alone, reaches the entry. This proves that the -1 above came from the
    // cancel.
    QCOMPARE(find_entry(*window, "Far end", false, FindDirection::Down, 0), 1000);
}

void LogbookWindowTest::followsNewEntriesKeepingSelectionAndScroll() {
    TestInstance instance;
    register_quill();
    write_many(200);
    auto window = open_window();
    QVERIFY(window);
    // At the top, new entries come into view on their own.
    QVERIFY(write_entry("Quill", {EVENTLOG_WARNING_TYPE, 0, 77, {}, {}}));
    // The test asks for no refresh: the window has to notice the entry by itself within three
    // seconds.
    QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 201, 3000);
    QCOMPARE(window->model().data(window->model().index(0, EntryModel::Event), Qt::DisplayRole).toString(),
             QString("77"));
    QCOMPARE(window->list()->verticalScrollBar()->value(), 0);
    // Scrolled away and with an entry selected, both stay with their entries.
    window->SelectRow(150);
    // Entries are remembered by record number because rows shift. With 201 entries row 150 is
    // record 51, and after two more are written the same record is at row 152.
    DWORD selected = window->model().record_number(150);
    window->list()->verticalScrollBar()->setValue(120);
    // A point just inside the viewport's corner gives the topmost visible row, which has to show
    // the same record after the new entries are added.
    DWORD top = window->model().record_number(window->list()->indexAt(QPoint(2, 2)).row());
    QVERIFY(write_entry("Quill", {EVENTLOG_WARNING_TYPE, 0, 78, {}, {}}));
    QVERIFY(write_entry("Quill", {EVENTLOG_WARNING_TYPE, 0, 79, {}, {}}));
    QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 203, 3000);
    QCOMPARE(window->model().record_number(window->SelectedRow()), selected);
    QCOMPARE(window->model().record_number(window->list()->indexAt(QPoint(2, 2)).row()), top);
    QCOMPARE(window->StatusText(), QString("203 events in the log"));
    // A filtered list takes only the new entries that pass.
    EntryFilter warnings;
    warnings.types = EVENTLOG_WARNING_TYPE;
    window->ApplyFilter(warnings);
    // The three warnings so far are 77, 78 and 79.
    QCOMPARE(window->model().rowCount(), 3);
    // The five information entries come before the warning. When the fourth row appears they have
    // already been written, and a list that let them in would have more than four rows.
    write_many(5);
    QVERIFY(write_entry("Quill", {EVENTLOG_WARNING_TYPE, 0, 80, {}, {}}));
    QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 4, 3000);
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"80", "79", "78", "77"}));
}

// A window opened on an empty log selects the first entries that come, so that Enter and
// View > Detail open them.
void LogbookWindowTest::firstEntriesOfAnEmptyLogAreSelected() {
    TestInstance instance;
    register_quill();
    auto window = open_window();
    QVERIFY(window);
    // With no rows there is nothing to select when the window opens, so the selection has to be
    // made when entries arrive.
    QCOMPARE(window->model().rowCount(), 0);
    write_many(2);
    QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 2, 3000);
    QCOMPARE(window->SelectedRow(), 0);
    // The menu entry opens the selected row, so it works here only if the window has selected one
    // by itself.
    window->findChild<QAction*>("mnuViewDetail")->trigger();
    auto* detail = window->findChild<frmDetail*>();
    QVERIFY(detail && detail->isVisible());
    QCOMPARE(detail->Row(), 0);
}

void LogbookWindowTest::wrapDropsWhatIsGoneAndSaysSo() {
    TestInstance instance;
    register_quill();
    write_many(40);
    auto window = open_window();
    QVERIFY(window);
    QCOMPARE(window->model().rowCount(), 40);
    // Row 39 of 40 holds the oldest entry, which must be gone later. Row 5 is the sixth newest,
    // well inside the 20 or so that remain, so its selection has to survive.
    DWORD oldest = window->model().record_number(39);
    window->SelectRow(5);
    DWORD selected = window->model().record_number(5);
    // A log that may hold about 20 entries overwrites its oldest as new ones come.
    QVERIFY2(limit_log_to_entries_like(oldest, 20), "the log's size could not be set");
    write_many(1);
    // One new entry makes the log shrink to its new limit, so many rows go at once while one is
    // added at the top.
    QTRY_VERIFY_WITH_TIMEOUT(window->model().rowCount() <= 20, 3000);
    QVERIFY2(window->StatusText().contains("old events were overwritten and are gone from the list"),
             qPrintable(window->StatusText()));
    // A record that has been overwritten no longer has a row, and row_of answers -1 for it.
    QCOMPARE(window->model().row_of(oldest), -1);
    // The selection follows the record, not the row: the new entry above it has moved it down by
    // one.
    QCOMPARE(window->model().record_number(window->SelectedRow()), selected);
    QCOMPARE(window->model().data(window->model().index(0, EntryModel::Event), Qt::DisplayRole).toString(),
             QString("101"));
    // The last row must still lead to a record that can be read, so the end of the list was cut
    // where the log now begins.
    QVERIFY(window->model().record_at(window->model().rowCount() - 1));
}

void LogbookWindowTest::logWithGapsIsListedByWhatExists() {
    // Writing as a second user means giving up root rights in a child process, which only root can
    // do.
    if (!ntsys::testing::can_drop_privileges())
        QSKIP("needs root to write as another user");
    TestInstance instance;
    register_quill();
    // These are records 1 to 10, written by the account running the tests.
    write_many(10);
    // A full log takes an ordinary user's own oldest entries first, so the administrator's stay
    // below a gap.
    QVERIFY2(limit_log_to_entries_like(1, 20), "the log's size could not be set");
    // The visitor's 30 entries get the numbers 11 to 40. Only about 20 entries fit, so the
    // visitor's oldest make way and numbers are missing between 10 and the first one left. The
    // function's result becomes the exit code: 1 for a refused write, 0 when all were taken.
    QCOMPARE(ntsys::testing::run_unprivileged([] {
                 for (int i = 0; i < 30; ++i)
                     if (!write_entry("Quill", {EVENTLOG_WARNING_TYPE, 1, 101, {"visitor"}, {}}))
                         return 1;
                 return 0;
             }),
             0);
    auto window = open_window();
    QVERIFY(window);
    EntryModel& model = window->model();
    // Checked first, since the rest would prove nothing about gaps if the numbers were still
    // continuous.
    QVERIFY2(!model.counts().gapless(), qPrintable(QString("%1 entries from %2 to %3")
                                                       .arg(model.counts().count)
                                                       .arg(model.counts().oldest)
                                                       .arg(model.counts().newest())));
    QVERIFY(model.listed());
    // The list comes in pages, so it is fetched to its end before its length is compared with the
    // daemon's count.
    while (model.canFetchMore({}))
        model.fetchMore({});
    QCOMPARE(DWORD(model.rowCount()), model.counts().count);
    QCOMPARE(model.record_number(0), DWORD(40));
    QCOMPARE(model.record_number(model.rowCount() - 1), DWORD(1));
    // Strictly falling numbers rule out both a wrong order and a record listed twice, for instance
    // where two pages meet.
    for (int row = 1; row < model.rowCount(); ++row)
        QVERIFY(model.record_number(row) < model.record_number(row - 1));
    QVERIFY(model.row_of(10) >= 0);
    // Rows worked out by counting down from the newest number would land on missing records and
    // show this text.
    QCOMPARE(column_texts(*window, EntryModel::Date).filter("(cannot be read)").size(), 0);
    // New entries still join it.
    write_many(1);
    QTRY_COMPARE_WITH_TIMEOUT(model.record_number(0), DWORD(41), 3000);
}

void LogbookWindowTest::clearSavesThenClearsAndNumbersGoOn() {
    TestInstance instance;
    ntsys::testing::TemporaryFolder folder;
    register_quill();
    write_many(3);
    auto window = open_window();
    QVERIFY(window);
    QString saved = QString::fromStdString(folder.path() + "/Application.jsonl");
    QVERIFY(window->ClearAllEvents(ClearChoice::SaveThenClear, saved));
    QCOMPARE(window->model().rowCount(), 0);
    QVERIFY2(window->StatusText().contains("The log was cleared"), qPrintable(window->StatusText()));
    std::ifstream file(saved.toStdString());
    int lines = 0;
    // Each saved entry is one line of JSON, and each line naming the source adds one, so three are
    // expected.
    for (std::string line; std::getline(file, line);)
        lines += line.find("\"source\":\"Quill\"") != std::string::npos;
    QCOMPARE(lines, 3);
    write_many(1);
    QTRY_COMPARE_WITH_TIMEOUT(window->model().rowCount(), 1, 3000);
    // Clearing doesn't restart the numbering: records 1 to 3 are gone and the next one is 4.
    QCOMPARE(window->model().record_number(0), DWORD(4));
    helmdesk::testing::reset_box_log(instance);
    // The file from the first save is still there. The save is refused, and the log must then stay
    // as it is: clearing after a failed save would lose the entry for good.
    QVERIFY(!window->ClearAllEvents(ClearChoice::SaveThenClear, saved));
    auto boxes = helmdesk::testing::shown_boxes(instance);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].text, failure_text(ERROR_ALREADY_EXISTS));
    QCOMPARE(window->model().rowCount(), 1);
}

// Log > Clear All Events: Yes to saving, a file that exists chosen, Yes to replacing it. The old
// file gives way to the saved log, and nothing is left beside it.
void LogbookWindowTest::clearFromTheMenuReplacesTheFileTheUserChose() {
    TestInstance instance;
    ntsys::testing::TemporaryFolder folder;
    register_quill();
    write_many(2);
    std::string saved = folder.path() + "/Saved.jsonl";
    // The older file makes the dialog ask about replacing it, and its one line must not turn up in
    // the saved log.
    std::ofstream(saved) << "an older save\n";
    auto window = open_window();
    QVERIFY(window);
    helmdesk::testing::reset_box_log(instance);
    QStringList answered;
    QTimer answers;
    int ticks = 0;
    // Stands in for the user: each tick looks at the modal window that is open and answers it
    // according to its kind.
    QObject::connect(&answers, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // A deadline of 5 s: whatever is still open then is closed, and the test fails below.
        if (++ticks > 250) {
            if (modal)
                modal->close();
            return;
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            answered << "file";
            dialog->setDirectory(QString::fromStdString(folder.path()));
            // The name belongs to the line edit in Qt's own file dialog; a dialog drawn by the
            // desktop would have no such child.
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText("Saved.jsonl");
            // Queued: the question whether to replace the file opens inside the accept.
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The titles are recorded in order, so the check below sees which questions were asked
            // as well as how many.
            answered << box->windowTitle();
            if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                yes->click();
        }
    });
    // Started before the trigger, which doesn't return until the last dialog is closed; the ticks
    // arrive through the event loops of those dialogs. At 20 ms each, 250 ticks make the 5 s.
    answers.start(20);
    // The menu's boxes and dialog are modal: the trigger returns once they are answered.
    window->findChild<QAction*>("mnuLogClear")->trigger();
    answers.stop();
    QCOMPARE(answered, QStringList({"Clear All Events", "file", "Save As"}));
    auto boxes = helmdesk::testing::shown_boxes(instance);
    QVERIFY2(boxes.empty(), boxes.empty() ? "" : boxes[0].text.c_str());
    QCOMPARE(window->model().rowCount(), 0);
    std::ifstream file(saved);
    int lines = 0;
    // A line that isn't from Quill counts 100, so a left-over first line would give 102 instead of
    // 2, and no mixture of lines can pass by chance.
    for (std::string line; std::getline(file, line);)
        lines += line.find("\"source\":\"Quill\"") != std::string::npos ? 1 : 100;
    QCOMPARE(lines, 2);
    // Exactly one entry in the folder means that neither a temporary file nor a copy of the old
    // one remains.
    QCOMPARE(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1L);
}

void LogbookWindowTest::logSettingsAreStoredOnTheLogKey() {
    TestInstance instance;
    auto window = open_window("", "System");
    QVERIFY(window);
    frmLogSettings dialog(*window);
    // Nothing has been set for this log yet, so the dialog has to show the defaults.
    QCOMPARE(dialog.Values(), LogSettingValues{});
    // 512 * 1024 bytes are 524288, and entries may be overwritten once they are older than three
    // days.
    LogSettingValues wanted{512 * 1024, Overwrite::OlderThan, 3};
    dialog.ShowValues(wanted);
    helmdesk::testing::save_picture(&dialog, "logbook-settings");
    dialog.findChild<QPushButton*>("cmdOK")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Read back from where the settings are stored, not from the dialog, which would show its own
    // values even if OK had saved nothing.
    LogSettingValues stored;
    QCOMPARE(read_log_settings("", "System", stored), DWORD(ERROR_SUCCESS));
    QCOMPARE(stored, wanted);
    // Days are turned into seconds: 3 * 86400 = 259200. Never overwriting has no length of time
    // and is expressed by the largest 32-bit value instead.
    QCOMPARE(retention_of(stored), DWORD(3 * 86400));
    stored.overwrite = Overwrite::Never;
    QCOMPARE(retention_of(stored), DWORD(0xFFFFFFFFu));
}

void LogbookWindowTest::commandLineOpensAtTheSource() {
    TestInstance instance({"--computer-name", "loghost"});
    register_quill();
    // Kiln is registered under the System log and Quill under Application, so their entries go to
    // different logs.
    HKEY key = nullptr;
    QCOMPARE(RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                             "System\\CurrentControlSet\\Services\\EventLog\\System\\Kiln", 0, nullptr, 0,
                             KEY_ALL_ACCESS, nullptr, &key, nullptr),
             LSTATUS(ERROR_SUCCESS));
    RegCloseKey(key);
    QVERIFY(write_entry("Kiln", {EVENTLOG_ERROR_TYPE, 0, 3, {}, {}}));
    QVERIFY(write_entry("Quill", {EVENTLOG_ERROR_TYPE, 0, 4, {}, {}}));
    // The log is left empty on purpose: the window has to find it from the source's registration.
    // The title then names System, and Quill's entry 4 in the other log doesn't appear.
    auto window = open_window("\\\\LOGHOST", "", "Kiln");
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), QString("Logbook - System Log on \\\\LOGHOST"));
    QCOMPARE(window->model().filter().source, std::string("Kiln"));
    QCOMPARE(column_texts(*window, EntryModel::Event), QStringList({"3"}));
}

void LogbookWindowTest::commandLine_data() {
    // commandLine fetches these columns by name, and each row has to give its values in this
    // order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("computer");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("error");
    QTest::newRow("none") << QStringList() << ""
                          << ""
                          << ""
                          << "";
    // A plain computer name gets the two leading backslashes added; in the next row it already has
    // them and stays unchanged.
    QTest::newRow("all three") << QStringList({"--computer", "far", "--log", "System", "--source", "Kiln"})
                               << "\\\\far"
                               << "System"
                               << "Kiln"
                               << "";
    QTest::newRow("with equals") << QStringList({"--computer=\\\\far", "--log=Security"}) << "\\\\far"
                                 << "Security"
                                 << ""
                                 << "";
    QTest::newRow("value missing") << QStringList({"--log"}) << ""
                                   << ""
                                   << ""
                                   << "--log needs a value";
    // An equals sign with nothing after it is refused like a missing value, so it can't pass for
    // "no source given".
    QTest::newRow("empty value") << QStringList({"--source="}) << ""
                                 << ""
                                 << ""
                                 << "--source needs a value";
    QTest::newRow("unknown") << QStringList({"--verbose"}) << ""
                             << ""
                             << ""
                             << "Unknown argument: --verbose";
}

void LogbookWindowTest::commandLine() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, computer);
    QFETCH(QString, log);
    QFETCH(QString, source);
    QFETCH(QString, error);
    std::vector<std::string> given;
    for (const QString& argument : arguments)
        given.push_back(argument.toStdString());
    std::string why;
    auto view = parse_command_line(given, why);
    QCOMPARE(QString::fromStdString(why), error);
    // A view is given exactly when there is no error text, so a caller may rely on either one. In
    // the rows with an error the other three columns aren't compared.
    QCOMPARE(view.has_value(), error.isEmpty());
    if (view) {
        QCOMPARE(QString::fromStdString(view->computer), computer);
        QCOMPARE(QString::fromStdString(view->log), log);
        QCOMPARE(QString::fromStdString(view->source), source);
    }
}

// Over a plain ssh session there is no display: the usage and a wrong argument still get their
// answer, on standard error, with the exit codes of the tools.
void LogbookWindowTest::usageIsAnsweredWithoutADisplay() {
    // Nor does the box go to a test's log of boxes.
    const char* names[] = {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "NTSYS_MSGBOX_LOG"};
    // An empty optional means that the variable was not set, which differs from one set to an
    // empty text; only those that were set are put back.
    std::vector<std::optional<QByteArray>> kept;
    for (const char* name : names) {
        kept.push_back(qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
        qunsetenv(name);
    }
    auto program = ntsys::testing::program_path("Logbook");
    auto help = ntsys::testing::run_program(program, {"--help"});
    auto wrong = ntsys::testing::run_program(program, {"--bogus"});
    // Restored before the first check: a failing QCOMPARE leaves the function at once, and later
    // tests would then run without their platform setting.
    for (size_t i = 0; i < kept.size(); ++i)
        if (kept[i])
            qputenv(names[i], *kept[i]);
    QCOMPARE(help.exit_code, 0);
    QVERIFY2(help.errors.find("Usage: Logbook [--computer NAME]") != std::string::npos, help.errors.c_str());
    // A wrong argument gives exit code 2 and names the argument as well as the usage, while asking
    // for help counts as success.
    QCOMPARE(wrong.exit_code, 2);
    QVERIFY2(wrong.errors.find("--bogus") != std::string::npos &&
                 wrong.errors.find("Usage:") != std::string::npos,
             wrong.errors.c_str());
}

void LogbookWindowTest::helmdeskStartsLogbookAtTheService() {
    // An empty computer leaves its option out, and only a value with a blank in it is put in
    // quotes.
    QCOMPARE(helmdesk::logbook_command(u"", u"Pendulum2"), std::string("Logbook --source Pendulum2"));
    QCOMPARE(helmdesk::logbook_command(u"\\\\FAR", u"My Service"),
             std::string("Logbook --computer \\\\FAR --source \"My Service\""));
    auto view_of = [](const std::vector<std::string>& arguments) {
        std::string why;
        return parse_command_line(arguments, why);
    };
    // The arguments as they arrive once the command has been split: the quotes are gone and the
    // blank is still inside the one value. Logbook thus understands what Helmdesk's command
    // passes.
    auto view = view_of({"--computer", "\\\\FAR", "--source", "My Service"});
    QVERIFY(view);
    QCOMPARE(view->computer, std::string("\\\\FAR"));
    // One entry added to Helmdesk's File menu, between its two designed ones.
    TestInstance instance;
    helmdesk::frmHelmdesk console;
    QStringList entries;
    for (QAction* action : console.findChild<QMenu*>("mnuFile")->actions())
        entries << action->objectName();
    // Compared as a whole list, so an entry that is missing, extra or in another place fails.
    QCOMPARE(entries, QStringList({"mnuFileSelectComputer", "mnuFileLogbook", "mnuFileExit"}));
    QCOMPARE(console.findChild<QAction*>("mnuFileLogbook")->text(), QString("Open in &Logbook"));
}

void LogbookWindowTest::othersAreRefusedTheSettings() {
    if (!ntsys::testing::can_drop_privileges())
        QSKIP("needs root to act as another user");
    TestInstance instance;
    // The exit code tells which step went wrong: 10 means that reading was refused, 11 that
    // writing was not answered with access denied. Other users may read the settings but not
    // change them.
    int code = ntsys::testing::run_unprivileged([] {
        LogSettingValues values;
        if (read_log_settings("", "Application", values) != ERROR_SUCCESS)
            return 10;
        values.overwrite = Overwrite::Never;
        return write_log_settings("", "Application", values) == ERROR_ACCESS_DENIED ? 0 : 11;
    });
    QCOMPARE(code, 0);
    // Read again with the tests' own rights: the refused write must not have left part of its
    // change behind.
    LogSettingValues stored;
    QCOMPARE(read_log_settings("", "Application", stored), DWORD(ERROR_SUCCESS));
    QCOMPARE(stored.overwrite, Overwrite::AsNeeded);
}

// A key pressed in an open menu must choose one entry, not cycle between two.
void LogbookWindowTest::eachMenuHasDistinctAccessKeys() {
    TestInstance instance;
    auto window = open_window();
    QVERIFY(window);
    for (const char* name : {"mnuLog", "mnuView"}) {
        // A new map for each menu, since the same key may be used again in another one.
        QMap<QChar, QString> taken;
        for (QAction* action : window->findChild<QMenu*>(name)->actions()) {
            if (action->isSeparator())
                continue;
            // The letter after the ampersand is the access key, as in "Open in &Logbook" with the
            // key L. It is compared in lower case because the keyboard makes no difference, and an
            // entry without an ampersand fails.
            qsizetype at = action->text().indexOf('&');
            QVERIFY2(at >= 0, qPrintable(action->text()));
            QChar key = action->text().at(at + 1).toLower();
            QVERIFY2(!taken.contains(key), qPrintable(taken.value(key) + " and " + action->text()));
            taken.insert(key, action->text());
        }
    }
}

// Services write ids with their severity bits set, ten digits long; the column shows them whole.
void LogbookWindowTest::eventColumnShowsTheWidestIdWhole() {
    TestInstance instance;
    auto window = open_window();
    QVERIFY(window);
    QTableView* list = window->list();
    // Room left free beside a cell's text, on both sides: with a style's focus margin of 2 this
    // gives 2 * (2 + 1) = 6 pixels.
    int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    // Measured in the list's own font with the largest 32-bit id, so the check holds for whatever
    // font and style the test runs with.
    int needed = list->fontMetrics().horizontalAdvance("4294967295") + margins;
    int width = list->horizontalHeader()->sectionSize(EntryModel::Event);
    QVERIFY2(width >= needed, qPrintable(QString("%1 < %2").arg(width).arg(needed)));
}

NTSYS_QT_TEST(LogbookWindowTest)

#include "window_test.moc"
