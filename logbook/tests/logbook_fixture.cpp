/*
 * Registers a test event source, opens the main window and reads back the texts its list shows.
 * Tests register the source first, write entries, then open the window and compare its columns.
 */
#include "logbook_fixture.h"

#include <ntsys/registry.h>

#include <QTableView>
#include <QTest>

namespace logbook::testing {

void register_quill() {
    HKEY key = nullptr;
    std::string path = "System\\CurrentControlSet\\Services\\EventLog\\Application\\Quill";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    std::string file = LOGBOOK_TEST_MESSAGES;
    // The size of REG_SZ data includes the terminating zero, hence size() + 1.
    for (const char* name : {"EventMessageFile", "CategoryMessageFile"})
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(file.c_str()),
                       static_cast<DWORD>(file.size() + 1));
    RegCloseKey(key);
}

std::unique_ptr<frmLogbook> open_window(const std::string& computer, const std::string& log,
                                        const std::string& source) {
    auto window = std::make_unique<frmLogbook>(computer, log, source);
    window->show();
    // show() returns before the window is on screen. If it isn't exposed in time, it is destroyed
    // here and the caller gets null.
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QStringList column_texts(frmLogbook& window, int column) {
    QStringList texts;
    for (int row = 0; row < window.model().rowCount(); ++row)
        texts << window.model().data(window.model().index(row, column), Qt::DisplayRole).toString();
    return texts;
}

} // namespace logbook::testing
