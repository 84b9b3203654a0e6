// Logbook's start: the command line, the application and the main window.
#pragma once

namespace logbook::modMain {

int Main(int argc, char** argv);

} // namespace logbook::modMain
