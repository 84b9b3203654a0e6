// The control's one connection point: where a host advises the sink of its events.
#pragma once

#include "ServiceControl.h"

#include <ntsys/com_ptr.h>

#include <mutex>

class EventPoint final : public IConnectionPoint {
  public:
    explicit EventPoint(IConnectionPointContainer& owner) : m_owner(owner) {}

    // The advised sink, or null.
    ntsys::ComPtr<IDispatch> sink();

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    // The point lives and dies with its control.
    ULONG AddRef() override { return m_owner.AddRef(); }
    ULONG Release() override { return m_owner.Release(); }
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

  private:
    IConnectionPointContainer& m_owner; // The control.
    std::mutex m_lock;                  // Guards the sink.
    ntsys::ComPtr<IDispatch> m_sink;    // The one sink, while advised.
};

// Calls the sink's handler of the event: Success for Start, Pause and Continue (False when the sink
// does not answer), true for Stop and Control when the sink took the call.
bool raise_event(IDispatch* sink, DISPID event, LONG code);
