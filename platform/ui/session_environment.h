// What a window program finds of the desktop session before Qt starts: whether the X display
// named answers, and a runtime folder for Qt where the session gave none.
#pragma once

#include <string>

namespace ntsys::ui {

// False only when DISPLAY names a display of this computer (":N", "unix:N") whose socket does not
// answer; a display elsewhere (host:N) is Qt's to try.
bool local_x_display_answers(const std::string& display);

// Outside a desktop session XDG_RUNTIME_DIR is unset and Qt warns on every start. Points it at a
// folder of this user's own: TMPDIR (or /tmp)/ntsys-runtime-UID when that is ours alone, else a new one.
void ensure_runtime_folder();

} // namespace ntsys::ui
