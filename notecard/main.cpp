// Notecard: the message of the command line in a topmost window, until OK.
#include "Module1.h"
#include "frmMsg.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    frmMsg form; // The one window; unloading it ends the program.
    Module1::Main(form);
    return application.exec();
}
