// Osprey: a service host on the service control, with one hidden window.
#include "command_text.h"
#include "frmKestrel.h"

#include <ntsys/com.h>
#include <ntsys/kernel.h>
#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>

#include <cstdio>

namespace {

// Without the control there is no event log to write to: the user hears of it on standard error,
// and in a box when there is a display to show one on.
void ReportMissingControl(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    if (ntsys::ui::has_display())
        MessageBoxA(nullptr, text.c_str(), "Kestrel", MB_OK);
}

} // namespace

int main() {
    // The window is never shown, so the program runs with or without a display; its switches come
    // from its command line, and none of them go to the toolkit.
    QApplication& application = ntsys::ui::ensure_hidden_application();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exit_code = 0;
    {
        frmKestrel form; // Loaded at start-up and never shown; unloading it ends the program.
        if (std::optional<std::string> missing = form.ControlUnavailable()) {
            ReportMissingControl(*missing);
            exit_code = 1;
        } else {
            const char* command_line = GetCommandLineA();
            form.Form_Load(CommandArguments(command_line ? command_line : ""));
            exit_code = application.exec();
        }
    }
    CoUninitialize();
    return exit_code;
}
