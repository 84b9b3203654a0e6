// Shared pieces of Logbook's window tests: a source with message and category files, entries
// written as it, and the main window opened on a test daemon.
#pragma once

#include "frmLogbook.h"

#include <ntsys/eventlog.h>

#include <QStringList>

#include <memory>
#include <string>
#include <vector>

namespace logbook::testing {

struct TestEntry {
    WORD type = EVENTLOG_INFORMATION_TYPE;
    WORD category = 0;
    DWORD id = 100;
    std::vector<std::string> strings;
    std::string data;
};

// Registers the source "Quill" in the Application log with the tests' message file as its event
// and category message file.
void register_quill();
// Writes the entry as the source; false when the daemon refused it.
bool write_entry(const char* source, const TestEntry& entry);
// A shown main window on the log; null when it did not show.
std::unique_ptr<frmLogbook> open_window(const std::string& computer = {},
                                        const std::string& log = "Application",
                                        const std::string& source = {});
// The texts of one column of the list, top to bottom.
QStringList column_texts(frmLogbook& window, int column);

} // namespace logbook::testing
