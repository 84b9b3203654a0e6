/*
 * Gets the application object before the main window is built, because Qt widgets need one, then
 * runs the event loop.
 */
#include "modMain.h"
#include "frmHelmdesk.h"

#include <ntsys/qtui.h>

#include <QApplication>

namespace helmdesk::modMain {

int Main(int argc, char** argv) {
    QApplication& application = ntsys::ui::ensure_application(argc, argv);
    frmHelmdesk window;
    window.show();
    return application.exec();
}

} // namespace helmdesk::modMain
