// Client header of Beacon, the server program whose one class beeps in a long timed loop. Clients
// bind early by these identifiers and by the slot of Beacon, or late by name through IDispatch.
//
//   ntsys::ComPtr<IDispatch> beacon;
//   CoCreateInstance(CLSID_cBeacon, nullptr, CLSCTX_LOCAL_SERVER, IID_IDispatch, beacon.put_void());
#pragma once

#include <ntsys/oleauto.h>

inline constexpr GUID LIBID_Beacon = {
    0x1CF93B27, 0xE138, 0x11D0, {0x88, 0x28, 0x00, 0xA0, 0x24, 0x70, 0x4C, 0xB5}};
inline constexpr CLSID CLSID_cBeacon = {
    0x1CF93B29, 0xE138, 0x11D0, {0x88, 0x28, 0x00, 0xA0, 0x24, 0x70, 0x4C, 0xB5}};
inline constexpr IID IID__cBeacon = {
    0x1CF93B28, 0xE138, 0x11D0, {0x88, 0x28, 0x00, 0xA0, 0x24, 0x70, 0x4C, 0xB5}};

#define DISPID_cBeacon_Beacon 0x60030000

// Slot 7, after IUnknown (0-2) and IDispatch (3-6).
struct _cBeacon : IDispatch {
    virtual HRESULT Beacon() = 0;
};
