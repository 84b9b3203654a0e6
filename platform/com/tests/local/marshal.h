// The test server program's class and interface, as its clients bind to them.
#pragma once

#include <ntsys/oleauto.h>

inline constexpr GUID LIBID_MarshalLib = {
    0x5A3C0011, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};
inline constexpr IID IID__Marshal = {
    0x5A3C0012, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};
inline constexpr CLSID CLSID_Marshal = {
    0x5A3C0013, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};

// The HRESULT that Fail returns.
#define MARSHAL_E_FAILED static_cast<HRESULT>(0x80040777u)

struct _Marshal : IDispatch {
    virtual HRESULT Echo(VARIANT value, VARIANT* result) = 0;
    // Changes the value by its type: numbers grow by one (doubles double), Booleans flip, texts
    // get a "!", arrays have each element changed.
    virtual HRESULT Change(VARIANT* value) = 0;
    virtual HRESULT Typed(LONG number, double ratio, VARIANT_BOOL flag, BSTR text, BSTR* result) = 0;
    // Changes each value as Change does, and replaces the list with {number, number + 1}.
    virtual HRESULT TypedOut(SHORT* small, LONG* number, double* ratio, VARIANT_BOOL* flag, BSTR* text,
                             SAFEARRAY** list) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT get_ProcessId(LONG* result) = 0;
    virtual HRESULT Wait(LONG milliseconds) = 0;
    // Does nothing: what a call costs by itself.
    virtual HRESULT Empty() = 0;
};
