#include "modMain.h"

#include "frmLogbook.h"
#include "logbook_command_line.h"

#include <ntsys/qtui.h>
#include <ntsys/ui.h>

#include <QApplication>

namespace logbook::modMain {

int Main(int argc, char** argv) {
    // The usage and a wrong argument are answered before a display is needed: without one, the
    // box prints to standard error, as over a plain ssh session.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h" || arguments[0] == "/?")) {
        MessageBoxA(nullptr, usage_text, "Logbook", MB_OK | MB_ICONINFORMATION);
        return 0;
    }
    std::string error;
    auto view = parse_command_line(arguments, error);
    if (!view) {
        std::string text = error + "\n\n" + usage_text;
        MessageBoxA(nullptr, text.c_str(), "Logbook", MB_OK | MB_ICONEXCLAMATION);
        return 2;
    }
    QApplication& application = ntsys::ui::ensure_application(argc, argv);
    frmLogbook window(view->computer, view->log, view->source);
    ntsys::ui::show_as_started(&window);
    return application.exec();
}

} // namespace logbook::modMain
