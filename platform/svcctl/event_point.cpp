/*
 * Keeps the one sink a host has advised and turns the control's events into calls on it. Advise
 * stores the sink and Unadvise drops it, both under the lock that sink() also takes. raise_event
 * works on a pointer its caller fetched beforehand, so that lock is not held while a handler runs.
 */
#include "svcctl/event_point.h"

namespace {

// The cookie of the one connection.
constexpr DWORD sink_cookie = 1;

} // namespace

// Hands back a reference of its own, so an Unadvise on another thread cannot free the sink during
// a call.
ntsys::ComPtr<IDispatch> EventPoint::sink() {
    std::lock_guard lock(m_lock);
    return m_sink;
}

HRESULT EventPoint::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject)
        return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppvObject = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppvObject = nullptr;
    return E_NOINTERFACE;
}

HRESULT EventPoint::GetConnectionInterface(IID* pIID) {
    if (!pIID)
        return E_POINTER;
    *pIID = IID__ServiceControlEvents;
    return S_OK;
}

HRESULT EventPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC) {
    if (!ppCPC)
        return E_POINTER;
    m_owner.AddRef();
    *ppCPC = &m_owner;
    return S_OK;
}

HRESULT EventPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie) {
    if (!pUnkSink || !pdwCookie)
        return E_POINTER;
    *pdwCookie = 0;
    // Declared before the lock, so when a second sink is refused its reference is released after
    // the lock.
    ntsys::ComPtr<IDispatch> sink;
    // Plain IDispatch is enough as a fallback, because raise_event uses nothing but Invoke.
    if (FAILED(pUnkSink->QueryInterface(IID__ServiceControlEvents, sink.put_void())) &&
        FAILED(pUnkSink->QueryInterface(IID_IDispatch, sink.put_void())))
        return CONNECT_E_CANNOTCONNECT;
    std::lock_guard lock(m_lock);
    if (m_sink)
        return CONNECT_E_ADVISELIMIT;
    m_sink = std::move(sink);
    *pdwCookie = sink_cookie;
    return S_OK;
}

HRESULT EventPoint::Unadvise(DWORD dwCookie) {
    std::lock_guard lock(m_lock);
    // The cookie counts only while a sink is held, so a repeated Unadvise fails.
    if (dwCookie != sink_cookie || !m_sink)
        return CONNECT_E_NOCONNECTION;
    m_sink = nullptr;
    return S_OK;
}

HRESULT EventPoint::EnumConnections(IEnumConnections** ppEnum) {
    if (ppEnum)
        *ppEnum = nullptr;
    return E_NOTIMPL;
}

bool raise_event(IDispatch* sink, DISPID event, LONG code) {
    if (!sink)
        return false;
    VARIANT_BOOL success = VARIANT_FALSE;
    VARIANT argument;
    VariantInit(&argument);
    DISPPARAMS parameters{&argument, nullptr, 1, 0};
    bool has_success =
        event == DISPID_Event_Start || event == DISPID_Event_Pause || event == DISPID_Event_Continue;
    // The handler answers through a pointer to success, so one that returns S_OK without writing
    // it still counts as a refusal.
    if (has_success) {
        argument.vt = VT_BOOL | VT_BYREF;
        argument.pboolVal = &success;
    } else if (event == DISPID_Event_Control) {
        argument.vt = VT_I4;
        argument.lVal = code;
    } else {
        parameters = {nullptr, nullptr, 0, 0};
    }
    HRESULT hr = sink->Invoke(event, GUID_NULL, 0, DISPATCH_METHOD, &parameters, nullptr, nullptr, nullptr);
    if (FAILED(hr))
        return false;
    return has_success ? success != VARIANT_FALSE : true;
}
