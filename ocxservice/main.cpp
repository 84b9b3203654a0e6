// Osprey: a service host on the service control, with one hidden window.
#include "command_text.h"
#include "frmKestrel.h"

#include <ntsys/com.h>
#include <ntsys/kernel.h>
#include <ntsys/qtui.h>

#include <QApplication>

int main() {
    // The window is never shown, so the program runs with or without a display; its switches come
    // from its command line, and none of them go to the toolkit.
    QApplication& application = ntsys::ui::ensure_hidden_application();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int exit_code = 0;
    {
        frmKestrel form; // Loaded at start-up and never shown; unloading it ends the program.
        const char* command_line = GetCommandLineA();
        form.Form_Load(CommandArguments(command_line ? command_line : ""));
        exit_code = application.exec();
    }
    CoUninitialize();
    return exit_code;
}
