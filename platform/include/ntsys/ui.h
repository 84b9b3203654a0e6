// Window functions of the Windows-shaped API: message boxes, z-order placement, the pointer, beeps.
// Link ntsys_ui to use them; an HWND is an opaque handle for a Qt widget (see ntsys/qtui.h).
#pragma once

#include <ntsys/types.h>

struct POINT {
    LONG x;
    LONG y;
};
typedef POINT* PPOINT;
typedef POINT* LPPOINT;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
typedef RECT* PRECT;
typedef RECT* LPRECT;

// Message box buttons; a box always shows the one OK button.
#define MB_OK 0x00000000u
#define MB_TYPEMASK 0x0000000Fu

#define MB_ICONHAND 0x00000010u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_ICONMASK 0x000000F0u

#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_DEFAULT_DESKTOP_ONLY 0x00020000u
#define MB_TOPMOST 0x00040000u
// The service notification flag as NT 4 and later know it, and the value NT 3.x used for it.
#define MB_SERVICE_NOTIFICATION 0x00200000u
#define MB_SERVICE_NOTIFICATION_NT3X 0x00040000u

#define IDOK 1
#define IDCANCEL 2

// Z-order places for SetWindowPos.
#define HWND_TOP (reinterpret_cast<HWND>(static_cast<LONG_PTR>(0)))
#define HWND_BOTTOM (reinterpret_cast<HWND>(static_cast<LONG_PTR>(1)))
#define HWND_TOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1)))
#define HWND_NOTOPMOST (reinterpret_cast<HWND>(static_cast<LONG_PTR>(-2)))

#define SWP_NOSIZE 0x0001u
#define SWP_NOMOVE 0x0002u
#define SWP_NOZORDER 0x0004u
#define SWP_NOREDRAW 0x0008u
#define SWP_NOACTIVATE 0x0010u
#define SWP_FRAMECHANGED 0x0020u
#define SWP_SHOWWINDOW 0x0040u
#define SWP_HIDEWINDOW 0x0080u
#define SWP_NOCOPYBITS 0x0100u
#define SWP_NOOWNERZORDER 0x0200u
#define SWP_NOSENDCHANGING 0x0400u

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_CYCAPTION 4
#define SM_CXBORDER 5
#define SM_CYBORDER 6
#define SM_CXFIXEDFRAME 7
#define SM_CYFIXEDFRAME 8
#define SM_CYSMCAPTION 51

extern "C" {

// Shows a modal box with the text, the title (the program's name when null) and one OK button, and
// returns IDOK when it is closed. MB_TOPMOST, MB_SETFOREGROUND and the service notification flags put
// the box above all windows. Without a display the text goes to standard error and the answer is IDOK.
// NTSYS_MSGBOX_LOG=FILE records the box there (one JSON line) and answers IDOK without showing it.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);

// The active top-level window of the process's windows, null when none is active (or the caller is
// not on the windows' thread). A window that is hidden while active hands the part to its owner, as
// when a popup hides before the request it started runs.
HWND GetActiveWindow(void);

// Places a top-level window: hWndInsertAfter is HWND_TOPMOST, HWND_NOTOPMOST, HWND_TOP or HWND_BOTTOM;
// X, Y are the outer window's screen position and cx, cy its outer size, in pixels.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags);

// The pointer's position in screen pixels.
BOOL GetCursorPos(LPPOINT lpPoint);

// The default beep, whatever the type. NTSYS_BEEP_LOG=FILE records each beep there with its time.
BOOL MessageBeep(UINT uType);
// The default beep; returns after dwDuration milliseconds (scaled like Sleep).
BOOL Beep(DWORD dwFreq, DWORD dwDuration);

// Screen size and frame measures in pixels; 0 for an index it does not know.
int GetSystemMetrics(int nIndex);
}
