/*
 * Runs the whole beeping loop inside the one call, so S_OK comes back only after the last rest.
 */
#include "cBeacon.h"

#include <ntsys/kernel.h>
#include <ntsys/ui.h>

HRESULT cBeacon::Beacon() {
    for (long lngPass = 1; lngPass <= 10000; ++lngPass) {
        MessageBeep(MB_OK);
        Sleep(500);
        MessageBeep(MB_OK);
        Sleep(500);
        MessageBeep(MB_OK);
        Sleep(500);
        MessageBeep(MB_OK);
        Sleep(20000);
    }
    return S_OK;
}
