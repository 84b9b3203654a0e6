// Notecard: the message of the command line in a topmost window, until OK.
#include "Module1.h"
#include "frmMsg.h"

#include <ntsys/kernel.h>
#include <ntsys/qtui.h>

#include <QApplication>

int main(int argc, char** argv) {
    // Without a display the message still reaches somebody, as a message box's would.
    if (!ntsys::ui::has_display()) {
        const char* command_line = GetCommandLineA();
        ntsys::ui::exit_without_display("Generic Message: " +
                                        Module1::MessageOf(command_line ? command_line : "").toStdString());
    }
    QApplication application(argc, argv);
    frmMsg form; // The one window; unloading it ends the program.
    Module1::Main(form);
    return application.exec();
}
