// Client header of Inkwell, the in-process library that writes Application event log entries and
// registers event sources. Clients bind early: the classes' identifiers and the interfaces' slot
// order below are fixed, and every method reports failures through its Last... properties.
//
//   ntsys::ComPtr<_AppEventLog> log;
//   CoCreateInstance(CLSID_AppEventLog, nullptr, CLSCTX_INPROC_SERVER, IID__AppEventLog, log.put_void());
#pragma once

#include <ntsys/oleauto.h>

inline constexpr GUID LIBID_Inkstand = {
    0x66F50E01, 0xC785, 0x11CF, {0xA5, 0x24, 0x00, 0x20, 0xAF, 0x0F, 0xCA, 0x15}};
inline constexpr CLSID CLSID_AppEventLog = {
    0x66F50DFE, 0xC785, 0x11CF, {0xA5, 0x24, 0x00, 0x20, 0xAF, 0x0F, 0xCA, 0x15}};
inline constexpr IID IID__AppEventLog = {
    0x66F50DFD, 0xC785, 0x11CF, {0xA5, 0x24, 0x00, 0x20, 0xAF, 0x0F, 0xCA, 0x15}};
inline constexpr CLSID CLSID_RegisterEvntSource = {
    0x66F50E00, 0xC785, 0x11CF, {0xA5, 0x24, 0x00, 0x20, 0xAF, 0x0F, 0xCA, 0x15}};
inline constexpr IID IID__RegisterEvntSource = {
    0x66F50DFF, 0xC785, 0x11CF, {0xA5, 0x24, 0x00, 0x20, 0xAF, 0x0F, 0xCA, 0x15}};

// Methods answer -1 for success and 0 for failure through their last parameter.
#define INKWELL_TRUE (-1L)
#define INKWELL_FALSE 0L

// Failure numbers left in LastEventErrNum / LastRegErrNum: 0x80040000 plus a code.
#define INKWELL_E_CREATE_KEY static_cast<LONG>(0x800403F3u)        // 1011
#define INKWELL_E_OPEN_KEY static_cast<LONG>(0x800403F4u)          // 1012
#define INKWELL_E_SET_MESSAGE_FILE static_cast<LONG>(0x800403F5u)  // 1013
#define INKWELL_E_SET_TYPES static_cast<LONG>(0x800403F6u)         // 1014
#define INKWELL_E_CLOSE_KEY static_cast<LONG>(0x800403F7u)         // 1015
#define INKWELL_E_REGISTER_SOURCE static_cast<LONG>(0x80040457u)   // 1111
#define INKWELL_E_DEREGISTER_SOURCE static_cast<LONG>(0x80040458u) // 1112
#define INKWELL_E_REPORT_EVENT static_cast<LONG>(0x80040459u)      // 1113

// What EventText returns as a call for an array without storage or with more than one dimension:
// error 9, subscript out of range.
#define INKWELL_E_SUBSCRIPT_OUT_OF_RANGE static_cast<HRESULT>(0x800A0009u)

// Slots 7 to 18, after IUnknown (0-2) and IDispatch (3-6).
struct _AppEventLog : IDispatch {
    virtual HRESULT get_LastEventErrNum(LONG* result) = 0;
    virtual HRESULT put_LastEventErrNum(LONG value) = 0;
    virtual HRESULT get_LastEventErrSource(BSTR* result) = 0;
    virtual HRESULT put_LastEventErrSource(BSTR value) = 0;
    virtual HRESULT get_LastEventErrDescription(BSTR* result) = 0;
    virtual HRESULT put_LastEventErrDescription(BSTR value) = 0;
    virtual HRESULT WriteEventLog(BSTR* xstrServerName, BSTR* xstrAppName, LONG* xlngEventType,
                                  LONG* xlngIDEvent, LONG* result) = 0;
    virtual HRESULT get_EventDataBuffer(BSTR* result) = 0;
    virtual HRESULT put_EventDataBuffer(BSTR* xstrData) = 0;
    virtual HRESULT get_EventCategory(LONG* result) = 0;
    virtual HRESULT put_EventCategory(LONG* xlngEventCategory) = 0;
    // pastrEventText: a one-dimensional SAFEARRAY of BSTR.
    virtual HRESULT EventText(SAFEARRAY** pastrEventText, LONG* result) = 0;
};

// Slots 7 to 13, after IUnknown (0-2) and IDispatch (3-6).
struct _RegisterEvntSource : IDispatch {
    virtual HRESULT get_LastRegErrNum(LONG* result) = 0;
    virtual HRESULT put_LastRegErrNum(LONG value) = 0;
    virtual HRESULT get_LastRegErrSource(BSTR* result) = 0;
    virtual HRESULT put_LastRegErrSource(BSTR value) = 0;
    virtual HRESULT get_LastRegErrDescription(BSTR* result) = 0;
    virtual HRESULT put_LastRegErrDescription(BSTR value) = 0;
    // Gives *xstrFilePath a final "/" when it lacks one.
    virtual HRESULT RegisterEventSource(BSTR* xstrFileName, BSTR* xstrFilePath, BSTR* xstrAppName,
                                        LONG* result) = 0;
};
