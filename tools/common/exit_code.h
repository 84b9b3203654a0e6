// How every tool ends.
#pragma once

namespace tools {

enum ExitCode : int {
    Done = 0,       // What was asked for is done.
    Refused = 1,    // The system, or the object or library it was asked about, said no.
    UsageError = 2, // The command line does not fit; nothing was done.
};

} // namespace tools
