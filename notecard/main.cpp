// Notecard: the message of the command line in a topmost window, until OK.
#include "Module1.h"
#include "frmMsg.h"

#include <ntsys/kernel.h>
#include <ntsys/qtui.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Without a display the message still reaches somebody, as a message box's would.
    const char* command_line = GetCommandLineA();
    std::string without_display =
        "Generic Message: " + Module1::MessageOf(command_line ? command_line : "").toStdString();
    // The whole command line is the message, so the toolkit gets none of it to read as its options.
    char program_name[] = "Notecard";
    char* toolkit_arguments[] = {argc > 0 ? argv[0] : program_name, nullptr};
    int toolkit_count = 1;
    QApplication& application =
        ntsys::ui::ensure_application(toolkit_count, toolkit_arguments, without_display);
    frmMsg form; // The one window; unloading it ends the program.
    Module1::Main(form);
    return application.exec();
}
