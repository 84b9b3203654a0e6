// A virtual X server of the test's own, and what X clients such as xprop read from its windows:
// the hints a window manager would follow, and which window owns which.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ntsys::testing {

// Xvfb on a display no other server uses, ended with the object, or with the test's process when that
// dies first.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool running() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }
    // ":N", for DISPLAY.
    const std::string& display() const { return m_display; }

  private:
    pid_t m_pid = -1;      // Xvfb, while it runs.
    std::string m_display; // The display it serves.
};

// Points this process, and the programs it starts from now on, at the server: DISPLAY, the toolkit's
// X platform, and no message bus (a desktop's bus is none of a window test's business, and the bus
// library keeps a few bytes for good once it has looked for one).
void show_windows_on(const XServer& server);

// Whether Xvfb, xprop and xwininfo are installed.
bool have_x_tools();

// The top-level window with the title, once it is there (0 when none appears by the deadline).
unsigned long wait_for_window(const std::string& display, const std::string& title,
                              std::chrono::milliseconds deadline = std::chrono::seconds(10));
// The numbers of a window's property as xprop prints them (a WINDOW or CARDINAL list); empty when
// the window has no such property.
std::vector<unsigned long> window_property(const std::string& display, unsigned long window,
                                           const std::string& name);

// _MOTIF_WM_HINTS, the hints by which a window manager decides a frame's buttons and functions.
struct MotifHints {
    unsigned long flags = 0;       // 1: the functions field counts; 2: the decorations field counts.
    unsigned long functions = 0;   // 2 size, 4 move, 8 minimise, 16 maximise, 32 close (1 all).
    unsigned long decorations = 0; // 2 border, 4 sizing border, 8 title, 16 menu, 32 minimise, 64
                                   // maximise (1 all).
    bool operator==(const MotifHints&) const = default;
};
std::optional<MotifHints> motif_hints(const std::string& display, unsigned long window);
// The hints once they are the expected ones, else the last seen at the deadline (all 0 for none): a
// program may write its own after the toolkit's, while its window is already there.
MotifHints motif_hints_until(const std::string& display, unsigned long window, const MotifHints& expected,
                             std::chrono::milliseconds deadline = std::chrono::seconds(5));
// The same for a window of this process: current_window runs the process's events and gives the
// window's X window now, since the toolkit may make it again meanwhile.
MotifHints motif_hints_until(const std::string& display, const std::function<unsigned long()>& current_window,
                             const MotifHints& expected,
                             std::chrono::milliseconds deadline = std::chrono::seconds(5));
// The frames windows ask for (ntsys::ui::WindowFrame), none of them sizable, minimisable or
// maximisable: the caption alone may only be moved; the others may be closed too, and a dialog
// box's has its system menu.
inline constexpr MotifHints caption_only_frame{3, 0x4, 0xA};
inline constexpr MotifHints caption_and_close_frame{3, 0x24, 0xA};
inline constexpr MotifHints dialog_box_frame{3, 0x24, 0x1A};
std::string describe(const MotifHints& hints);

} // namespace ntsys::testing
