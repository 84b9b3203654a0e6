// Osprey: a service host on the service control, with one hidden window.
#include "command_text.h"
#include "frmKestrel.h"

#include <ntsys/com.h>
#include <ntsys/kernel.h>

#include <QApplication>

#include <cstdlib>
#include <vector>

namespace {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // The window is never shown, so a service without a desktop runs on Qt's offscreen platform.
    std::vector<char*> arguments(argv, argv + argc);
    char platform_option[] = "-platform";
    char offscreen[] = "offscreen";
    if (!HasDisplay()) {
        arguments.push_back(platform_option);
        arguments.push_back(offscreen);
    }
    arguments.push_back(nullptr);
    int count = static_cast<int>(arguments.size()) - 1;
    QApplication application(count, arguments.data());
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
