// The service control as it sits on frmKestrel: created by its ProgID, reached by dispatch
// identifier, with a sink that hands its events to the window.
#pragma once

#include "Fault.h"

#include <ntsys/com_ptr.h>
#include <ntsys/ocidl.h>
#include <ntsys/oleauto.h>

#include <functional>
#include <vector>

// What the window does with the control's events; each runs on the window's thread.
struct ServiceEvents {
    std::function<void(bool& Success)> Start;
    std::function<void()> Stop;
    std::function<void(bool& Success)> Pause;
    std::function<void(bool& Success)> Continue;
    std::function<void(LONG xlngEvent)> Control;
};

class NTServiceOCX {
  public:
    // Creates the control and connects the events; a control that cannot be made faults every call.
    explicit NTServiceOCX(ServiceEvents events);
    ~NTServiceOCX();
    NTServiceOCX(const NTServiceOCX&) = delete;
    NTServiceOCX& operator=(const NTServiceOCX&) = delete;

    // How creating the control went: S_OK, or why there is no control to call.
    HRESULT Created() const { return m_created; }
    std::optional<Fault> Put(DISPID id, ntsys::Variant value);
    // Arguments in the order the member takes them; by-reference ones as VT_BYREF variants.
    std::optional<Fault> Call(DISPID id, std::vector<ntsys::Variant> arguments,
                              ntsys::Variant* result = nullptr);

  private:
    class Sink;

    HRESULT m_created = E_FAIL;              // How creating the control went.
    ntsys::ComPtr<IDispatch> m_control;      // The control, while it could be made.
    ntsys::ComPtr<IConnectionPoint> m_point; // Where the sink is advised.
    ntsys::ComPtr<IDispatch> m_sink;         // Receives the events.
    DWORD m_cookie = 0;                      // The sink's connection, 0 when not advised.
};
