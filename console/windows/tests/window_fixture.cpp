/*
 * Lets window tests run a real main window and read back what it shows. Rows are looked up through
 * the tree widget that list_of finds by object name, and they are searched for by text on each
 * call, so no item pointer is kept between calls. The message box helpers share one path, derived
 * from the instance root, so a test that resets the log and later reads it must pass the same
 * instance both times.
 */
#include "window_fixture.h"

#include <QDir>
#include <QTest>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>

namespace helmdesk::testing {

namespace {

std::string box_log_path(const ntsys::testing::TestInstance& instance) {
    return instance.root() + "/boxes.jsonl";
}

} // namespace

void reset_box_log(const ntsys::testing::TestInstance& instance) {
    std::string path = box_log_path(instance);
    std::remove(path.c_str());
    ::setenv("NTSYS_MSGBOX_LOG", path.c_str(), 1);
}

std::vector<ntsys::testing::MessageBoxRecord> shown_boxes(const ntsys::testing::TestInstance& instance) {
    return ntsys::testing::read_msgbox_log(box_log_path(instance));
}

std::unique_ptr<frmHelmdesk> open_main_window() {
    auto window = std::make_unique<frmHelmdesk>();
    window->show();
    // Null means the window was not exposed within Qt's default waiting time; the unique_ptr
    // destroys it on return.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QTreeWidget* list_of(frmHelmdesk& window) {
    return window.findChild<QTreeWidget*>("lstvwServices");
}

QTreeWidgetItem* item_of(frmHelmdesk& window, const QString& service_name) {
    QTreeWidget* list = list_of(window);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(1) == service_name)
            return list->topLevelItem(i);
    }
    return nullptr;
}

QStringList column_texts(frmHelmdesk& window, int column) {
    QStringList texts;
    QTreeWidget* list = list_of(window);
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(column);
    return texts;
}

void select_service(frmHelmdesk& window, const QString& service_name) {
    QTreeWidgetItem* item = item_of(window, service_name);
    if (!item)
        return;
    // Qt tracks the current item and the selected items separately, so both are set, after older
    // selections are dropped.
    list_of(window)->clearSelection();
    list_of(window)->setCurrentItem(item);
    item->setSelected(true);
}

void save_picture(QWidget* window, const QString& name) {
    // Each font set of the test run keeps its pictures apart.
    QString dir = qEnvironmentVariable("NTSYS_ARTEFACT_DIR", HELMDESK_ARTEFACT_DIR);
    QDir().mkpath(dir);
    window->grab().save(dir + "/" + name + ".png");
}

} // namespace helmdesk::testing
