// The application that the window functions need, made on demand in programs that have none.
#pragma once

#include <string>

class QApplication;

namespace ntsys::ui {

// The process's QApplication; made now when there is none, a display is reachable and the caller
// is the process's main thread. Null when windows cannot be shown.
QApplication* application_for_windows();

// What a window without its own title shows: the application's name, else the program's file name.
std::string program_title();

} // namespace ntsys::ui
