// Shared pieces of the console's window tests: the daemon with its test services, the main window,
// the list's rows and the message box log.
#pragma once

#include "frmHelmdesk.h"
#include "test_services.h"

#include "testing/msgbox_log.h"
#include "testing/test_instance.h"

#include <QString>
#include <QStringList>

#include <memory>

class QTreeWidget;
class QTreeWidgetItem;

namespace helmdesk::testing {

// Points the box log at a fresh file in the instance root and removes what it held.
void reset_box_log(const ntsys::testing::TestInstance& instance);
std::vector<ntsys::testing::MessageBoxRecord> shown_boxes(const ntsys::testing::TestInstance& instance);

// A shown main window whose list is filled from the test daemon.
std::unique_ptr<frmHelmdesk> open_main_window();
QTreeWidget* list_of(frmHelmdesk& window);
// The list item whose service name (second column) is the name; null when it is not listed.
QTreeWidgetItem* item_of(frmHelmdesk& window, const QString& service_name);
// The texts of one column, top to bottom.
QStringList column_texts(frmHelmdesk& window, int column);
// Selects the service's item as a click would, without the click's side effects.
void select_service(frmHelmdesk& window, const QString& service_name);
// Saves a picture of a window where the build keeps its artefacts.
void save_picture(QWidget* window, const QString& name);

} // namespace helmdesk::testing
