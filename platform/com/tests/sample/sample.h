// The client view of the test server's class.
#pragma once

#include <ntsys/oleauto.h>

inline constexpr CLSID CLSID_Sample = {
    0x5A3C0003, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};
inline constexpr IID IID__Sample = {
    0x5A3C0002, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};
inline constexpr GUID LIBID_SampleLib = {
    0x5A3C0001, 0x0000, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0, 0xDE}};

// What Fail answers.
#define SAMPLE_E_FAILED static_cast<HRESULT>(0x80040201u + 0x100u)

struct _Sample : IDispatch {
    virtual HRESULT get_Number(LONG* result) = 0;
    virtual HRESULT put_Number(LONG value) = 0;
    virtual HRESULT get_Text(BSTR* result) = 0;
    virtual HRESULT put_Text(BSTR value) = 0;
    virtual HRESULT Scale(double factor, SHORT offset, double* result) = 0;
    virtual HRESULT Swap(BSTR* first, BSTR* second) = 0;
    virtual HRESULT Join(SAFEARRAY** parts, BSTR* result) = 0;
    virtual HRESULT Echo(VARIANT value, VARIANT* result) = 0;
    virtual HRESULT Negate(VARIANT_BOOL flag, VARIANT_BOOL* result) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT get_LastCall(BSTR* result) = 0;
};
