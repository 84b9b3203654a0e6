// Shared pieces of Logbook's window tests: a source with message and category files, entries
// written as it, and the main window opened on a test daemon.
#pragma once

#include "frmLogbook.h"

#include "eventlog/tests/eventlog_test_support.h"

#include <ntsys/eventlog.h>

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace logbook::testing {

using TestEntry = eventlog_test::Entry;

// Registers the source "Quill" in the Application log with the tests' message file as its event
// and category message file.
void register_quill();
// Writes the entry as the source; false when the daemon refused it.
inline bool write_entry(const char* source, const TestEntry& entry) {
    return eventlog_test::report(source, entry) == ERROR_SUCCESS;
}
// A shown main window on the log; null when it did not show.
std::unique_ptr<frmLogbook> open_window(const std::string& computer = {},
                                        const std::string& log = "Application",
                                        const std::string& source = {});
// The texts of one column of the list, top to bottom.
QStringList column_texts(frmLogbook& window, int column);

} // namespace logbook::testing
