#include "cBeacon.h"

#include <ntsys/kernel.h>
#include <ntsys/ui.h>

HRESULT cBeacon::Beacon() {
    // Four beeps, each followed by its pause: 500, 500, 500 and 20000 milliseconds.
    const DWORD pauses[] = {500, 500, 500, 20000};
    for (long lngPass = 1; lngPass <= 10000; ++lngPass) {
        for (DWORD pause : pauses) {
            // Nobody waits for a call whose client has gone: it ends at its next beep, and the
            // calls of the other clients queued behind it run.
            if (ntsys::caller_has_gone())
                return RPC_E_DISCONNECTED;
            MessageBeep(MB_OK);
            Sleep(pause);
        }
    }
    return S_OK;
}
