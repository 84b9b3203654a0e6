// The viewer's command line: global options, the list (default), show and write commands.
#pragma once

namespace eventvwr {

int run_command_line(int argc, char** argv);

} // namespace eventvwr
