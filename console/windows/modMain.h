// The program's entry procedure.
#pragma once

namespace helmdesk::modMain {

// Shows the main window without a modal loop and runs until the last window closes.
int Main(int argc, char** argv);

} // namespace helmdesk::modMain
