// What the kernel part tells the other parts of ntsys (not part of the Windows-shaped API).
#pragma once

#include <ntsys/types.h>

namespace ntsys {

// The factor NTSYS_TIME_SCALE applies to sleeps and timers: 0.01 makes a minute last 0.6 s.
// Unset, unreadable, zero or negative means 1.
double time_scale();

// The window style the starter asked for (WinExec's uCmdShow), or SW_SHOWDEFAULT when none was given.
UINT startup_show_window();

} // namespace ntsys
